// Start-up time as a person sees it: from starting a program to its window with a
// given title being mapped on the X display, for two programs in turn.
//
//   bench_startup --title TITLE --runs N --ours PROGRAM --reference PROGRAM [--also PROGRAM]
//
// --also names a second reference that is timed alike and reported for comparison.
//
// It watches the root window for new mapped top-level windows, so it reacts at once
// (xdotool's --sync polls twice a second, too coarse for this). It runs on the X
// display in DISPLAY, without a window manager: top-level windows are then children
// of the root window. Each program is ended with SIGTERM once its window is seen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string windowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Milliseconds from fork to the window being mapped, or a negative number on failure.
double timeOne(Display* display, const char* program, const std::string& title, int timeoutMs)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True); // forget earlier events

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(display);
    while (ms < 0) {
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (waited > timeoutMs)
            break;
        if (!XPending(display)) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            timeval tv{0, 20'000};
            select(fd + 1, &fds, nullptr, nullptr, &tv);
            if (waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "%s ended before showing its window\n", program);
                return -1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && windowTitle(display, event.xmap.window) == title)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    XSelectInput(display, root, NoEventMask);
    XSync(display, True);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? std::nan("") : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string title = "登录";
    const char* ours = nullptr;
    const char* reference = nullptr;
    const char* also = nullptr;
    int runs = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--title")
            title = argv[i + 1];
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--ours")
            ours = argv[i + 1];
        else if (option == "--reference")
            reference = argv[i + 1];
        else if (option == "--also")
            also = argv[i + 1];
    }
    if (!ours || !reference) {
        std::fprintf(stderr, "usage: %s [--title T] [--runs N] --ours PROGRAM --reference PROGRAM\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    // One untimed start of each fills the page cache, as on any machine that has run
    // the program before.
    timeOne(display, ours, title, 30'000);
    timeOne(display, reference, title, 30'000);
    if (also)
        timeOne(display, also, title, 30'000);

    std::vector<double> a, b, c, ratios, alsoRatios;
    for (int i = 0; i < runs; ++i) {
        const double x = timeOne(display, ours, title, 30'000);
        const double y = timeOne(display, reference, title, 30'000);
        const double z = also ? timeOne(display, also, title, 30'000) : 1;
        if (x < 0 || y < 0 || z < 0) {
            std::fprintf(stderr, "run %d: a window did not appear\n", i + 1);
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
        c.push_back(z);
        ratios.push_back(x / y);
        alsoRatios.push_back(x / z);
        std::fprintf(stderr, "  run %2d: ours %.0f ms, minimal dialog %.0f ms", i + 1, x, y);
        if (also)
            std::fprintf(stderr, ", dialog with Chinese text %.0f ms", z);
        std::fprintf(stderr, "\n");
    }
    const double ratio = median(ratios);
    std::printf("ROW\tstart-up to the dialog mapped (Xvfb, %d runs)\t%.0f ms\t%.0f ms (minimal Qt "
                "dialog)\t%.2f×\t≤ 1.30×\t%s\n",
                runs, median(a), median(b), ratio, ratio <= 1.3 ? "yes" : "NO");
    if (also)
        std::printf("ROW\t  against a dialog with one Chinese label\t%.0f ms\t%.0f ms\t%.2f×\treport\t-\n",
                    median(a), median(c), median(alsoRatios));
    XCloseDisplay(display);
    return 0;
}
