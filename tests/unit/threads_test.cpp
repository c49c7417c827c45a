// Every command that computes on a field gives the same bits on any number of
// threads: the program runs one command file with ALTORRA_THREADS = 1, 2, 3
// and 8, and every saved .mat file and the printed output must be identical.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Operations applied to a loaded base field, one line each.
const char* const on_base[] = {
    "smooth 0.4",
    "nsmooth 3 0.2 0.8",
    "diff",
    "dif2",
    "lslope 0.002 3",
    "lcurve 0.002 3",
    "fillbasin 3",
    "flowmap",
    "+ 0.5",
    "* 1.7",
    "pow 1.3",
    "sin",
    "log",
    "normalize 0 1",
    "negate",
    "equalize",
    "rescale 150 77",
    "rotate 90",
    "zedge 0.3 1.2",
    "half",
    "double 0.5 0",
    "dup;* 0.3;cjoin;fft",
    "dup;* 0.3;cjoin;fft;ifft",
    "lpf 0.1 0.01",
    "hpf 0.2 0.05",
    "bpf 0.1 0.3",
    "brf 0.1 0.3",
    "dup;* 0.3;cjoin;fft;ffhp 0.1 0.2",
    "dup;* 0.3;cjoin;fft;fflp 0.1 0.2",
    "dup;* 0.3;cjoin;fft;cmag",
    "dup;* 0.3;cjoin;cpolar",
    "dup;* 0.3;cjoin;crect",
    "dup;* 0.3;cjoin;fft;cdiff",
    "dup;* 0.3;cjoin;cint",
    "peak 0.3 0.7",
    "dup;twist 1 0.4 0.6",
    "dup;bloom 0.5",
    "dup;* 0.5;add 3 2",
    "dup;sub",
    "dup;mul",
    "dup;+ 1;div",
    "dup;compos 5 3",
    "dup;joinx",
    "dup;joiny",
    "dup;dup;* 0.01;cjoin;cwarp 0.01",
    "histogram 5",
    "clip 3 4 40 30",
    "gauss 0.4 0.5 0.2 0.8",
    "ring 0.5 0.5 0.3 0.1 0.5",
    "crater 30",
    "yslope 0.5 1 1",
};

// Generators that need no base.
const char* const generators[] = {
    "fracsyn 64 2.3", "fracsyn 128 2.0", "fracsyn 65 2.2",   "fracsyn 1536 2.1",
    "random 33 17",   "cfillarray 32",   "cfillarray 33 20",
};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Threads, EveryCommandGivesTheSameBitsOnAnyThreadCount) {
    char tmpl[] = "/tmp/altorra_threads_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir(tmpl);
    {
        std::ofstream cmd(dir / "t.cmd");
        // An odd size and a power of two. A fixed seed serves one generation.
        cmd << "set seed 19;random 97 61;smooth 0.6;smooth 0.6;save odd.mat;clear\n";
        cmd << "set seed 19;fracsyn 128 2.2;save pow2.mat;clear\n";
        int k = 0;
        for (const char* base : {"odd.mat", "pow2.mat"})
            for (const char* op : on_base)
                cmd << "set seed 7;load " << base << ";" << op << ";save r" << k++ << ".mat;clear\n";
        for (const char* op : generators) cmd << "set seed 5;" << op << ";save r" << k++ << ".mat;clear\n";
        cmd << "quit\n";
    }
    const int counts[] = {1, 2, 3, 8};
    std::vector<std::string> outputs;
    for (int n : counts) {
        fs::path run = dir / ("t" + std::to_string(n));
        fs::create_directory(run);
        fs::copy_file(dir / "t.cmd", run / "t.cmd");
        std::string line = "cd " + run.string() + " && ALTORRA_THREADS=" + std::to_string(n) + " " + ALTORRA_BIN +
                           " t.cmd > out.txt 2>&1 < /dev/null";
        ASSERT_EQ(system(line.c_str()), 0) << line;
        outputs.push_back(read_file(run / "out.txt"));
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "t1")) {
        if (entry.path().extension() != ".mat") continue;
        files++;
        std::string one = read_file(entry.path());
        for (size_t i = 1; i < std::size(counts); i++) {
            fs::path other = dir / ("t" + std::to_string(counts[i])) / entry.path().filename();
            EXPECT_TRUE(read_file(other) == one)
                << entry.path().filename() << " differs with " << counts[i] << " threads";
        }
    }
    // Every line saved its result (a failed command would leave a gap).
    EXPECT_EQ(files, 2 + 2 * std::size(on_base) + std::size(generators));
    for (size_t i = 1; i < outputs.size(); i++) EXPECT_EQ(outputs[i], outputs[0]) << counts[i] << " threads";
    fs::remove_all(dir);
}
