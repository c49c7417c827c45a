// How fast Ctrl-C is answered: for long commands on a 4096 x 4096 field, the
// time from SIGINT to "Interrupted." (the prompt follows it at once). Each
// command runs in a fresh program fed through a pipe; the signal comes
// `delay` ms after the command started. A command whose work at this size
// is over sooner is sized up first: the line repeats it (cmd;cmd;...) until
// it runs for at least twice the delay, so that the signal always meets it
// at work. A command that still ended before the signal measured nothing:
// it is reported as a failure of the benchmark (exit status 1), not as a
// figure. Prints every figure and the worst few.
//   bench_interrupt [size] [delay_ms] [word]   (defaults 4096, 300, every
//   command; with a word only the commands containing it)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using clock_type = std::chrono::steady_clock;

namespace {

struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string seen;
};

child start(const std::string& dir) {
    int to[2], from[2];
    if (pipe(to) || pipe(from)) std::exit(1);
    std::fflush(nullptr);
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        int null = open("/dev/null", 1);
        dup2(null, 2);
        for (int fd : {to[0], to[1], from[0], from[1], null}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(ALTORRA_BIN, ALTORRA_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return c;
}

void send(child& c, const std::string& text) {
    if (write(c.in, text.data(), text.size()) != ssize_t(text.size())) std::perror("write");
}

// Reads until `what` (or `other`, when given) has been printed from `from`
// on; false when the program ended first or `seconds` passed.
bool wait_for(child& c, const std::string& what, double seconds, size_t from = 0, const std::string& other = "") {
    auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (c.seen.find(what, from) == std::string::npos &&
           (other.empty() || c.seen.find(other, from) == std::string::npos)) {
        double left = std::chrono::duration<double>(end - clock_type::now()).count();
        if (left <= 0) return false;
        struct pollfd p = {c.out, POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        char buf[65536];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return false;
        c.seen.append(buf, size_t(n));
    }
    return true;
}

void finish(child& c) {
    close(c.in);
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.out);
}

struct figure {
    std::string command;
    int reps;          // times the line repeats it
    double ms;         // SIGINT to "Interrupted."; negative: see note
    std::string note;  // when the command was not stopped
};

// The command `reps` times on one line. Each time must find the operands
// the first found: cwarp's result is dropped again, and double works on a
// copy that is dropped (its field would grow fourfold each time).
std::string repeated(const std::string& cmd, int reps) {
    if (reps == 1) return cmd;
    std::string unit = cmd == "cwarp 2" ? "cwarp 2;pop" : cmd == "double" ? "dup;double;pop" : cmd;
    std::string line = unit;
    for (int k = 1; k < reps; k++) line += ";" + unit;
    return line;
}

// Most repetitions a line may hold.
const int max_reps = 1 << 16;

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    int delay_ms = argc > 2 ? std::atoi(argv[2]) : 300;
    std::string only = argc > 3 ? argv[3] : "";
    char tmpl[] = "/tmp/altorra-bench-int-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, size = std::to_string(n) + " " + std::to_string(n);

    // The field every command starts from, and files for the load commands.
    std::string field = "random " + size + "\n";
    {
        child c = start(dir);
        send(c, field + "save field.mat\nsave field.png\nsave field.pgm\nversion\n");
        wait_for(c, "The version number", 600);
        finish(c);
    }
    const std::vector<std::string> commands = {
        "fillbasin 100000",
        "nsmooth 1000",
        "crater 100000000",
        "crater 1 1 30",
        "smooth 0.9",
        "gauss 0.5 0.5 20 0.1",
        "fracsyn " + std::to_string(n),
        "cfillarray",
        "fft",
        "lpf 0.1 2",
        "fflp 0.1 2",
        "twist 3",
        "cwarp 2",
        "equalize",
        "normalize",
        "lslope",
        "diff",
        "flowmap",
        "double",
        "rescale " + std::to_string(2 * n),
        "save out.png",
        "save out.pgm",
        "save out.oct",
        "save out.raw",
        "load field.mat",
        "load field.png",
        "load field.pgm",
        // One row, or one column, of four times the field's elements.
        "rescale " + std::to_string(4LL * n * n) + " 1",
        "rescale 1 " + std::to_string(4LL * n * n),
        "save out.tif",
        "save out.r16",
        "save out.stl",
        "evolve",
        // A poster-sized picture, sixteen rays a pixel, and a film.
        "render out.png 8192x8192 S4",
        "render out.gif 40 1920x1080 S2",
    };
    // A program with the command's operands ready; the mark where its
    // output for the command begins.
    auto ready = [&](const std::string& cmd, size_t* mark) {
        child c = start(dir);
        std::string setup = field;
        // Operands: a complex X for the transforms of complex fields, two
        // fields for twist, a field under a complex control for cwarp.
        if (cmd == "twist 3" || cmd == "cwarp 2") setup += field;
        if (cmd == "fft" || cmd == "fflp 0.1 2" || cmd == "cwarp 2") setup += "dup\ncjoin\n";
        send(c, setup + "set seed 1\nversion\n");
        wait_for(c, "The version number", 600);
        *mark = c.seen.size();
        return c;
    };
    const double delay = delay_ms / 1000.0;
    std::printf("signal %d ms after the start; a command shorter than %d ms is repeated on its line\n", delay_ms,
                2 * delay_ms);
    std::vector<figure> figures;
    int failures = 0;
    for (const std::string& cmd : commands) {
        if (cmd.find(only) == std::string::npos) continue;
        figure f{cmd, 1, -1, ""};
        // Sizing: the line runs to the end once; when it is over before twice
        // the delay, the repetitions grow by the time it took.
        for (;;) {
            size_t mark;
            child c = ready(cmd, &mark);
            auto t0 = clock_type::now();
            send(c, repeated(cmd, f.reps) + "\nversion\n");
            bool over = wait_for(c, "The version number", 2 * delay, mark);
            double took = std::chrono::duration<double>(clock_type::now() - t0).count();
            finish(c);
            if (!over || f.reps >= max_reps) break;
            double grow = 2.5 * delay / std::max(took, 1e-4);
            f.reps = int(std::min<double>(max_reps, std::max(2.0 * f.reps, std::ceil(f.reps * grow))));
        }
        size_t mark;
        child c = ready(cmd, &mark);
        // The version after the line tells a line that ended before the
        // signal from one that was stopped.
        send(c, repeated(cmd, f.reps) + "\nversion\n");
        usleep(useconds_t(delay_ms) * 1000);
        auto t0 = clock_type::now();
        kill(c.pid, SIGINT);
        // A line that ended before the signal runs the version, and the
        // program then waits for input (SIGINT does not end that wait).
        if (!wait_for(c, "Interrupted.", 20, mark, "The version number")) f.note = "no answer within 20 s";
        else if (c.seen.find("The version number", mark) < c.seen.find("Interrupted.", mark))
            f.note = "ended before the signal: nothing measured";
        else f.ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        finish(c);
        std::string label = f.reps > 1 ? cmd + " (x" + std::to_string(f.reps) + ")" : cmd;
        if (f.ms >= 0) {
            std::printf("%-30s %9.1f ms\n", label.c_str(), f.ms);
        } else {
            std::printf("%-30s FAILED: %s\n", label.c_str(), f.note.c_str());
            failures++;
        }
        std::fflush(stdout);
        figures.push_back(f);
    }
    std::sort(figures.begin(), figures.end(), [](const figure& a, const figure& b) { return a.ms > b.ms; });
    std::printf("\nslowest to answer Ctrl-C at %d x %d:\n", n, n);
    for (size_t i = 0; i < figures.size() && i < 5 && figures[i].ms >= 0; i++)
        std::printf("  %-22s %9.1f ms\n", figures[i].command.c_str(), figures[i].ms);
    std::system(("rm -rf '" + dir + "'").c_str());
    // Status 3: it ran, but some command was over before the signal (a
    // measurement that did not happen, not a fault of the program).
    if (failures) {
        std::printf("\nbenchmark FAILED: %d command(s) ended before the signal, so nothing was measured for them\n",
                    failures);
        return 3;
    }
    return 0;
}
