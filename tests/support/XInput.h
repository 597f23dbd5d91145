// Real input for window tests: a script of pointer and key actions played
// through the X server's XTest extension on a thread of its own, with its
// own connection, while the test's thread keeps the toolkit running (a drag
// and drop, a menu or a modal box run loops of their own that a script
// played from the test's thread could not reach).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

class XInput {
public:
    XInput& Move(int x, int y) {
        steps_.push_back([=](Display* d) { XTestFakeMotionEvent(d, -1, x, y, CurrentTime); });
        return *this;
    }
    // A move in `steps` even steps, `ms` apart, as a hand moves.
    XInput& Glide(int fromX, int fromY, int toX, int toY, int steps = 12, int ms = 25) {
        for (int i = 1; i <= steps; ++i) {
            Move(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
            Wait(ms);
        }
        return *this;
    }
    XInput& Press(unsigned button = 1) {
        steps_.push_back([=](Display* d) { XTestFakeButtonEvent(d, button, True, CurrentTime); });
        return *this;
    }
    XInput& Release(unsigned button = 1) {
        steps_.push_back([=](Display* d) { XTestFakeButtonEvent(d, button, False, CurrentTime); });
        return *this;
    }
    XInput& KeyDown(KeySym key) {
        steps_.push_back(
            [=](Display* d) { XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime); });
        return *this;
    }
    XInput& KeyUp(KeySym key) {
        steps_.push_back([=](Display* d) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
        });
        return *this;
    }
    XInput& Key(KeySym key, int holdMs = 40) { return KeyDown(key).Wait(holdMs).KeyUp(key); }
    XInput& Wait(int ms) {
        steps_.push_back(
            [=](Display*) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        return *this;
    }

    // Plays the script on its thread while `pump` keeps the test's thread
    // running; returns when the script has ended and `pump` has run once
    // more. False when the X server could not be reached.
    bool Play(const std::function<void()>& pump) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            return false;
        }
        std::atomic<bool> done{false};
        std::thread player([&] {
            for (auto& step : steps_) {
                step(display);
                XFlush(display);
            }
            XSync(display, False);
            done = true;
        });
        while (!done) {
            pump();
        }
        player.join();
        pump();
        XCloseDisplay(display);
        steps_.clear();
        return true;
    }

private:
    std::vector<std::function<void(Display*)>> steps_;
};
