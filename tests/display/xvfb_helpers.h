// Test helpers for the displays: a private Xvfb server, the altorra binary run
// against it with pipes on its standard streams, and the window's pixels read
// back from the server.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

// An Xvfb server on a display number of its own, stopped by the destructor.
struct xvfb_server {
    pid_t pid = -1;
    int number = -1;

    std::string name() const { return ":" + std::to_string(number); }

    // Starts a server with one screen of w x h pixels and the given depth; tries
    // display numbers from one derived from the process id until one is free.
    bool start(int depth, int w = 640, int h = 480) {
        static int starts = 0;  // a fresh number for every server of this process
        for (int attempt = 0; attempt < 40; attempt++) {
            int n = 200 + (int(getpid()) * 7 + (starts++) * 13) % 5000;
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            struct stat st;
            if (stat(lock.c_str(), &st) == 0) continue;
            if (launch(n, depth, w, h)) {
                number = n;
                return true;
            }
        }
        return false;
    }

    // SIGTERM, and SIGKILL when the server has not gone within 5 s (a server
    // busy writing to a stalled client may not get round to exiting).
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            bool gone = false;
            for (int t = 0; t < 250 && !gone; t++) {
                gone = waitpid(pid, &status, WNOHANG) == pid;
                if (!gone) usleep(20000);
            }
            if (!gone) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        pid = -1;
    }

    ~xvfb_server() { stop(); }

private:
    // Xvfb writes its display number to the -displayfd pipe once it accepts
    // connections; it exits at once when the number is taken.
    bool launch(int n, int depth, int w, int h) {
        int fds[2];
        if (pipe(fds)) return false;
        pid_t p = fork();
        if (p == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a crashed test
            close(fds[0]);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string disp = ":" + std::to_string(n);
            std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-displayfd",
                   fd.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The number and its line end may come in separate writes; closing the
        // pipe before the line end makes the server give up.
        std::string got;
        pollfd pf = {fds[0], POLLIN, 0};
        while (got.find('\n') == std::string::npos && poll(&pf, 1, 20000) > 0) {
            char buf[32];
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
        close(fds[0]);
        if (got.find('\n') == std::string::npos) {
            kill(p, SIGTERM);
            int status;
            waitpid(p, &status, 0);
            return false;
        }
        pid = p;
        return true;
    }
};

// The altorra binary on a pipe: lines are sent to its standard input, its
// standard output and error are collected.
struct altorra_run {
    pid_t pid = -1;
    int in = -1, outfd = -1, errfd = -1;
    std::string out, err;
    int status = -1;

    // Starts `altorra args...` in directory `dir` with DISPLAY = display (none
    // when empty).
    bool start(const std::string& display, const std::vector<std::string>& args = {}, const std::string& dir = "") {
        int pi[2], po[2], pe[2];
        if (pipe(pi) || pipe(po) || pipe(pe)) return false;
        pid = fork();
        if (pid == 0) {
            dup2(pi[0], 0);
            dup2(po[1], 1);
            dup2(pe[1], 2);
            for (int fd : {pi[0], pi[1], po[0], po[1], pe[0], pe[1]}) close(fd);
            if (!dir.empty() && chdir(dir.c_str())) _exit(126);
            if (display.empty()) unsetenv("DISPLAY");
            else setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(ALTORRA_BIN));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ALTORRA_BIN, argv.data());
            _exit(127);
        }
        close(pi[0]);
        close(po[1]);
        close(pe[1]);
        in = pi[1];
        outfd = po[0];
        errfd = pe[0];
        fcntl(outfd, F_SETFL, O_NONBLOCK);
        fcntl(errfd, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }

    void send(const std::string& line) {
        std::string s = line + "\n";
        ssize_t w = write(in, s.data(), s.size());
        (void)w;
    }

    // Collects output until `text` has appeared `times` times in standard
    // output (false after the timeout or when the program ended first).
    bool wait_for(const std::string& text, int times = 1, int timeout_ms = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (count(text) >= times) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd pf[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
            poll(pf, 2, 50);
            bool eof = drain();
            if (eof && count(text) < times) return false;
        }
    }

    // Closes standard input and waits for the end; returns the exit status.
    int finish(int timeout_ms = 60000) {
        if (in >= 0) close(in);
        in = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            pollfd pf[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
            poll(pf, 2, 50);
            bool eof = drain();
            int st;
            if (eof && waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                pid = -1;
                return status = -1;
            }
        }
    }

    ~altorra_run() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
        }
        for (int fd : {in, outfd, errfd})
            if (fd >= 0) close(fd);
    }

private:
    int count(const std::string& text) const {
        int n = 0;
        for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1)) n++;
        return n;
    }
    // Reads what is available; true when both streams have ended.
    bool drain() {
        bool ended = true;
        for (auto [fd, dst] : {std::pair<int, std::string*>{outfd, &out}, {errfd, &err}}) {
            char buf[4096];
            for (;;) {
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    dst->append(buf, size_t(r));
                    continue;
                }
                if (r < 0 && errno == EAGAIN) ended = false;
                break;
            }
        }
        return ended;
    }
};

// A window's picture as 8-bit grey levels (the red channel of each pixel).
struct picture {
    int width = 0, height = 0;
    std::vector<int> level;  // row after row
    int at(int x, int y) const { return level[size_t(y) * size_t(width) + size_t(x)]; }
    // The grey index that paints level v: index i is drawn as 8-bit level 2i.
    int grey(int x, int y) const { return at(x, y) / 2; }
};

// A connection of the test's own to the server, for reading windows back.
struct viewer_probe {
    Display* d = nullptr;

    bool open(const std::string& name) {
        d = XOpenDisplay(name.c_str());
        return d != nullptr;
    }
    void close() {
        if (d) XCloseDisplay(d);
        d = nullptr;
    }
    ~viewer_probe() { close(); }

    // The top-level window named "Altorra" (0 when there is none).
    Window find_window(const char* title = "Altorra") {
        Window root = DefaultRootWindow(d), parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; i++) {
            char* name = nullptr;
            if (XFetchName(d, kids[i], &name) && name) {
                if (std::strcmp(name, title) == 0) found = kids[i];
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        return found;
    }

    // The window's whole picture, each pixel turned into its red level 0..255
    // (through the colormap on an indexed visual).
    picture grab(Window w) {
        picture p;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return p;
        XImage* im = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!im) return p;
        p.width = a.width;
        p.height = a.height;
        p.level.resize(size_t(a.width) * size_t(a.height));
        bool indexed = a.visual->c_class == PseudoColor || a.visual->c_class == GrayScale ||
                       a.visual->c_class == StaticColor || a.visual->c_class == StaticGray;
        std::vector<int> cmap;
        if (indexed) {
            int entries = a.visual->map_entries;
            std::vector<XColor> cs(static_cast<size_t>(entries));
            for (int i = 0; i < entries; i++) cs[size_t(i)].pixel = (unsigned long)i;
            XQueryColors(d, a.colormap, cs.data(), entries);
            for (auto& c : cs) cmap.push_back(c.red >> 8);
        }
        unsigned long rmask = a.visual->red_mask;
        int shift = 0;
        while (rmask && !(rmask & 1)) {
            rmask >>= 1;
            shift++;
        }
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                unsigned long px = XGetPixel(im, x, y);
                int v = indexed ? (px < cmap.size() ? cmap[px] : -1) : int((px >> shift) & 0xff);
                p.level[size_t(y) * size_t(a.width) + size_t(x)] = v;
            }
        XDestroyImage(im);
        return p;
    }

    // Waits until a window named "Altorra" exists (0 after the timeout).
    Window wait_window(int timeout_ms = 30000) {
        for (int t = 0; t < timeout_ms; t += 20) {
            Window w = find_window();
            if (w) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
};

}  // namespace xtest
