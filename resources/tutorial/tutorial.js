// The tutorial's pager. The window controller is published through QWebChannel as "controller"; its calls are
// asynchronous: numberOfSteps answers through a callback, selectPage_ and launch answer nothing.
(function () {
    "use strict";

    var steps = 0; // known once the controller has answered
    var current = 0;
    var pending = null; // a page asked for before the pager was built

    function pagerDots() {
        return document.querySelectorAll("#pager .dot");
    }

    function isLastStep(n) {
        return n === steps - 1;
    }

    function show(n) {
        current = n;
        document.getElementById("strip").style.transform = "translateX(" + (-594 * n) + "px)";
        var dots = pagerDots();
        for (var i = 0; i < dots.length; ++i)
            dots[i].classList.toggle("current", i === n);
        var forward = document.getElementById("forward");
        // The set-up step has its own button in the window; the last page of the tutorial alone ends it.
        var setupStep = steps === 6 && n === 5;
        forward.classList.toggle("hidden", setupStep);
        forward.textContent = isLastStep(n) ? "Done" : "Next";
    }

    // Moves the pager to step n and tells the controller.
    function goToPage(n) {
        if (!steps) {
            pending = n;
            return;
        }
        n = Math.max(0, Math.min(steps - 1, Math.floor(Number(n) || 0)));
        show(n);
        if (window.controller)
            window.controller.selectPage_(n);
    }

    window.__gotopage = function (n) {
        goToPage(n);
    };

    function build(count) {
        steps = count;
        var pager = document.getElementById("pager");
        for (var i = 0; i < steps; ++i) {
            var dot = document.createElement("button");
            dot.type = "button";
            dot.className = "dot";
            dot.tabIndex = -1;
            dot.addEventListener("click", goToPage.bind(null, i));
            pager.appendChild(dot);
        }
        // Pages beyond the steps shown (the set-up step in tutorial-only mode) are left out.
        var slides = document.querySelectorAll(".slide");
        for (var j = steps; j < slides.length; ++j)
            slides[j].style.display = "none";
        show(0);
        if (pending !== null) {
            var page = pending;
            pending = null;
            goToPage(page);
        }
    }

    function forward() {
        if (!steps)
            return;
        if (isLastStep(current))
            window.controller.launch();
        else
            goToPage(current + 1);
    }

    document.addEventListener("keydown", function (event) {
        if (event.key === "ArrowRight" && steps && !isLastStep(current))
            goToPage(current + 1);
        else if (event.key === "ArrowLeft" && current > 0)
            goToPage(current - 1);
        else
            return;
        event.preventDefault();
    });

    // Nothing is dropped on the pages, and nothing is scrolled or selected.
    document.addEventListener("drop", function (event) { event.preventDefault(); });
    document.addEventListener("wheel", function (event) { event.preventDefault(); }, { passive: false });
    document.addEventListener("selectstart", function (event) { event.preventDefault(); });

    document.addEventListener("DOMContentLoaded", function () {
        document.getElementById("forward").addEventListener("click", forward);
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.controller = channel.objects.controller;
            window.controller.numberOfSteps(build);
        });
    });
})();
