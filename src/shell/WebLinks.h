#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The web pages the program points to (help, About, feedback): one base address fixed at build time (the CMake
// cache variable NIVELLO_WEB_URL), empty by default. Only an https address counts; without one the commands say
// so and nothing is opened.
namespace WebLinks {

QUrl baseURL();

// The page of `format`, a path and query such as "/index.php?7&action=nivello2faqs&%@", its one placeholder (if
// any) filled with the preferences' tracking parameters, after the base address. Empty without a base address.
QUrl linkWithFormat(const QString &format);

// Opens the page of `format` in the browser. Without a base address the alert "No web address is configured in
// this build." is shown and nothing is opened. Answers whether the page was handed to the browser.
bool goWebWithLink(const QString &format);

// Hands `url` (a web page or a local folder) to the desktop, through the installed opener.
bool openURL(const QUrl &url);

// Tests only: the opener that records instead of starting a browser (null puts back the desktop's), and another
// base address (none puts back the built-in one).
using Opener = std::function<bool(const QUrl &url)>;
void setOpenerForTesting(Opener opener);
void setBaseURLForTesting(std::optional<QUrl> url);

} // namespace WebLinks
