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
        var field = signupField(n);
        // Focusing must not scroll the pages' viewport: the strip's transform alone places the page.
        document.getElementById("viewport").scrollLeft = 0;
        if (field)
            setTimeout(function () { field.focus({ preventScroll: true }); }, 0);
        else if (document.activeElement && document.activeElement.id === "signup-email")
            document.activeElement.blur();
    }

    // The sign-up field when page n has it.
    function signupField(n) {
        var slide = document.querySelectorAll(".slide")[n];
        return slide ? slide.querySelector("#signup-email") : null;
    }

    var signedUp = ""; // the address last accepted, so that going back and on does not send it twice

    // Sends the address typed on page n, if any, then runs next; a refused address keeps the page.
    function signUpThen(n, next) {
        var field = signupField(n);
        var address = field ? field.value.trim() : "";
        if (!address || address === signedUp || !window.controller) {
            next();
            return;
        }
        var note = document.getElementById("signup-note");
        window.controller.subscribeEmail(address, function (accepted) {
            if (accepted) {
                signedUp = address;
                note.textContent = "Thank you.";
                next();
            } else {
                note.textContent = "That does not look like an e-mail address.";
                field.focus({ preventScroll: true });
            }
        });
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
        var page = current;
        signUpThen(page, function () {
            if (isLastStep(page))
                window.controller.launch();
            else
                goToPage(page + 1);
        });
    }

    function inSignupField(event) {
        return event.target && event.target.id === "signup-email";
    }

    document.addEventListener("keydown", function (event) {
        // Once an address is being typed, the arrows move in it; in the empty field they still turn pages.
        if (inSignupField(event) && event.target.value !== "")
            return;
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
    document.addEventListener("selectstart", function (event) {
        if (!inSignupField(event))
            event.preventDefault();
    });

    document.addEventListener("DOMContentLoaded", function () {
        document.getElementById("forward").addEventListener("click", forward);
        // A new address clears the word on the last one.
        document.getElementById("signup-email").addEventListener("input", function () {
            document.getElementById("signup-note").textContent = "";
        });
        // Enter in the sign-up field is the forward button.
        document.getElementById("signup").addEventListener("submit", function (event) {
            event.preventDefault();
            forward();
        });
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.controller = channel.objects.controller;
            // The field for news by e-mail is there only where this build can send a sign-up.
            window.controller.offersSignUp(function (offered) {
                if (!offered) {
                    var form = document.getElementById("signup");
                    form.closest(".slide").classList.remove("with-signup");
                    form.remove();
                }
                window.controller.numberOfSteps(build);
            });
        });
    });
})();
