#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct xcb_connection_t;

namespace platform {

// The keyboard layout that names keys, through xkbcommon: the X server's keyboard when `followX11` was given a
// connection (rebuilt whenever the server announces a new keyboard, a new key map or another active layout),
// the "us" map otherwise. Main thread only.
class KeyboardLayout
{
public:
    static KeyboardLayout &shared();

    ~KeyboardLayout();
    Q_DISABLE_COPY_MOVE(KeyboardLayout)

    // Follows the core keyboard of this X connection from now on; false, and nothing changes, when the server
    // lacks the XKB extension or its keyboard cannot be read.
    bool followX11(xcb_connection_t *connection);
    // Uses the layouts of this rule set ("us,ru", variants "," separated) instead of the X server's keyboard;
    // false, and nothing changes, when they do not compile.
    bool useLayouts(const QString &layouts, const QString &variants = QString());

    // The text of a key without modifiers (keypad keys: with Num Lock) in the layout that names keys: an English layout
    // of the key map, else the active layout when its letters are ASCII, else any layout whose letters are; else the
    // "us" map. Empty when the key gives no text.
    QString nameText(std::uint32_t xkbKeycode) const;
    // The text a key gives in the active layout with these X11 modifier bits; empty when it gives none.
    QString text(std::uint32_t xkbKeycode, std::uint32_t x11Modifiers) const;

    // Called after every change of the key map or of the active layout.
    void setChangeHandler(std::function<void()> handler);

private:
    KeyboardLayout();
    struct State;
    std::unique_ptr<State> d;
};

} // namespace platform
