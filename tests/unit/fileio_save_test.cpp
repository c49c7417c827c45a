// load and save dispatch, and saves that fail: the replaced file survives and
// the failure is reported with the system's description.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <dirent.h>

#include "fileio/fileio.h"
#include "fileio/gdal_io.h"
#include "fileio_util.h"
#include "shell/shell.h"

namespace {

// Calls hf_save, hf_load or a shell line and returns what it printed, with the result code in *rc.
// The tests compare whole messages, so they also fix which check speaks first. They build on the
// stack left by their earlier steps, and a new field pushed on top is the one the next save
// writes.
class Dispatch : public scratch_dir {
protected:
    std::string run(const std::function<int()>& fn, int* rc) {
        return capture_output([&] { *rc = fn(); }, true);
    }
};

TEST_F(Dispatch, SaveMessagesAndRangeCheck) {
    int rc;
    // 0 and 1 themselves are in range for every format.
    push_real(2, 1, {0, 1});
    for (const char* ext : {".pgm", ".pg8", ".oct", ".mat", ".gif", ".pot", ".tga", ".png", ".raw"}) {
        std::string name = p(std::string("x") + ext);
        run([&] { return hf_save(name.c_str()); }, &rc);
        EXPECT_EQ(rc, 0) << ext;
    }
    // Just past the upper limit. It stays on top for the saves that follow, so they show which
    // formats and names get as far as the range check.
    push_real(1, 1, {1.0001f});
    std::string text = run([&] { return hf_save(p("y.png").c_str()); }, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(text,
              "Error: out of range. Use NORM to bring data into 0..1 range\n"
              "or save in MAT or OCT formats to preserve full range.\n");
    // Case is ignored by the range check, respected by the extension table.
    text = run([&] { return hf_save(p("y.MAT").c_str()); }, &rc);
    EXPECT_EQ(rc, 1);
    // This line shows that the save got past the range check although 1.0001 is out of range; it
    // is the extension that stops it.
    EXPECT_NE(text.find("Writing " + p("y.MAT") + ": [1 x 1]\n"), std::string::npos);
    EXPECT_NE(text.find("Error: " + p("y.MAT") + " has a missing or unknown file extension .MAT\n"), std::string::npos);
    // The same out-of-range field is on top, yet only this message appears: the file name is
    // judged before the values.
    text = run([] { return hf_save("a.b"); }, &rc);
    EXPECT_EQ(text, "File type not recognized.\n");
    text = run([&] { return hf_save(p("y.oct").c_str()); }, &rc);
    EXPECT_EQ(rc, 0);
    push_complex(1, 1, {0.5f}, {0.5f});
    text = run([&] { return hf_save(p("c.oct").c_str()); }, &rc);
    EXPECT_EQ(text, "Writing " + p("c.oct") + ": [1 x 1]\nError: can only save complex matrix as .MAT\n");
    EXPECT_EQ(rc, 1);
    fresh_stack();
    // Goes through the command line rather than hf_save, so the empty stack is met the way a user
    // would meet it, and no file may appear.
    text = run([&] { return exec_line(("save " + p("e.pgm")).c_str()); }, &rc);
    EXPECT_EQ(text, "Oops: stack empty.\n");
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(std::ifstream(p("e.pgm")).good());
}

TEST_F(Dispatch, LoadExtensionsNamesAndFullStack) {
    int rc;
    // Width, height, maximum and one sample, all 1, so the height is 1/1 and the range prints as
    // 1.00 .. 1.00.
    write_bytes(p("a.PGM"), "P2 1 1 1 1");
    std::string text = run([&] { return hf_load(p("a.PGM").c_str()); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, "Warning: " + p("a.PGM") + " has a missing or unknown file extension\n1 elements read.\nread in " +
                        p("a.PGM") + ": [1 x 1] range 1.00 .. 1.00\n");
    // The name is the path's first 14 characters.
    EXPECT_EQ(std::string(stack_top().name), p("a.PGM").substr(0, 14));
    push_real(1, 1, {0.5f});
    capture_output([&] { hf_save(p("b.png").c_str()); });
    // Saved under the lower-case name and renamed, because save itself refuses an extension in
    // capitals.
    std::rename(p("b.png").c_str(), p("b.PNG").c_str());
    // An ending no reader of ours claims: GDAL reads the file when it knows
    // it (it knows PNG), else the sniffing reader has it.
    text = run([&] { return hf_load(p("b.PNG").c_str()); }, &rc);
    // Through GDAL the stored sample arrives unscaled, so 0.5 shows as 32767. Without GDAL no
    // outcome is checked here.
    if (gdal_available()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(text, "Warning: " + p("b.PNG") + " has a missing or unknown file extension\nread in " + p("b.PNG") +
                            ": [1 x 1] range 32767.00 .. 32767.00\n");
    }
    write_bytes(p("c.PNG"), std::string(32, 'x'));
    text = run([&] { return hf_load(p("c.PNG").c_str()); }, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find("Unsupported file format type in " + p("c.PNG") + ": "), std::string::npos);
    EXPECT_NE(text.find("Unable to load file " + p("c.PNG") + ".\n"), std::string::npos);

    // Room for two entries only. The three loads give 0, 1/9 and 2/9; the oldest is dropped to
    // make room, and slot 0 is the top.
    fresh_stack(2);
    for (int i = 0; i < 3; i++) {
        write_bytes(p("f.pgm"), "P2 1 1 9 " + std::to_string(i));
        capture_output([&] { hf_load(p("f.pgm").c_str()); });
    }
    EXPECT_EQ(stack_count(), 2);
    EXPECT_EQ(stack_slot(1).data[0], 1 / 9.0f);
    EXPECT_EQ(stack_slot(0).data[0], 2 / 9.0f);
}

// Case does not matter, but a bare extension, or a listed one with more letters after it, is
// refused. pg8 and raw are not in this list although hf_save writes them.
TEST(HfFilename, ListedExtensions) {
    for (const char* yes : {"a.tga", "a.GIF", "x.Pot", "long.name.mat", "b.OCT", "c.pgm", "d.PnG"})
        EXPECT_EQ(is_hf_filename(yes), 1) << yes;
    for (const char* no : {".png", "png", "a.pg8", "a.raw", "a.jpg", "a.pngx", ""})
        EXPECT_EQ(is_hf_filename(no), 0) << no;
}

// Files in a directory other than "." and "..".
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, as readdir is then never called.
    while (dirent* de = d ? readdir(d) : nullptr)
        if (std::string(de->d_name) != "." && std::string(de->d_name) != "..") names.push_back(de->d_name);
    if (d) closedir(d);
    // readdir promises no order, and the callers compare against a sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks what a save leaves on disk: the contents, the mode, the link it went through, and that no
// extra file stays beside it.
class FailedSave : public scratch_dir {};

// Each writer, in a child process whose files may not grow beyond 100 bytes,
// fails on a large field, reports why, and leaves the old file as it was.
TEST_F(FailedSave, KeepsTheFileItReplaces) {
    for (const char* ext : {".pgm", ".pg8", ".oct", ".mat", ".gif", ".pot", ".tga", ".png", ".raw"}) {
        std::string target = p(std::string("old") + ext);
        write_bytes(target, "precious");
        chmod(target.c_str(), 0640);
        std::string log = p("log.txt");
        // fork copies unwritten stdio buffers, so text still waiting here could otherwise be
        // printed by both processes.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            FILE* l = std::freopen(log.c_str(), "w", stderr);
            // 3 marks a child that could not be set up, distinct from the 1 that hf_save returns
            // for a failure.
            if (!l || !std::freopen("/dev/null", "w", stdout)) _exit(3);
            // The signal's default action would end the child at the limit. Ignored, the write
            // fails with an error the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit holds for every file the child writes, log.txt included, so the report
            // must fit into 100 bytes too.
            rlimit lim = {100, 100};
            setrlimit(RLIMIT_FSIZE, &lim);
            hf_entry e;
            hf_alloc_real(e, 200, 200, "big");
            // Scattered values from 0 to 0.999 are in range for every format and do not compress
            // well, so the compressed formats pass 100 bytes as well.
            for (size_t i = 0; i < e.count(); i++) e.data[i] = float((i * 7919) % 1000) / 1000.0f;
            hf_range(e);
            hf_push(std::move(e));
            // Works on the child's own copy of the stack; the parent's is not touched.
            int rc = hf_save(target.c_str());
            std::fflush(stderr);
            // Leaves without running exit handlers or destructors that belong to the parent's test
            // run. It does not flush stdio either, hence the fflush before it.
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << ext;
        EXPECT_EQ(WEXITSTATUS(status), 1) << ext;
        EXPECT_EQ(read_bytes(target), "precious") << ext;
        std::string text = read_bytes(log);
        EXPECT_NE(text.find(": File too large\n"), std::string::npos) << ext << ": " << text;
        // Nothing but the log and the old file may be left, so a writer that uses a temporary file
        // has to remove it when it fails.
        EXPECT_EQ(entries(dir_), (std::vector<std::string>{"log.txt", std::string("old") + ext})) << ext;
        // The next format expects to find only its own file beside the log.
        std::remove(target.c_str());
    }
}

TEST_F(FailedSave, SuccessfulSaveKeepsModeAndLinks) {
    push_real(1, 1, {0.5f});
    std::string target = p("t.pg8");
    write_bytes(target, "old");
    // An unusual mode, so a file created anew with default permissions would not match it by
    // accident.
    chmod(target.c_str(), 0604);
    ASSERT_EQ(symlink("t.pg8", p("link.pg8").c_str()), 0);
    capture_output([&] { EXPECT_EQ(hf_save(p("link.pg8").c_str()), 0); });
    struct stat st;
    // lstat looks at the link itself: the save must write through it, not replace it with a plain
    // file.
    ASSERT_EQ(lstat(p("link.pg8").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    // 0.5 * 255 = 127.5 is cut to 127 = 0x7f, the twelfth byte after an 11-byte header.
    EXPECT_EQ(read_bytes(target), bytes("P5\n1 1\n255\n\x7f", 12));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"link.pg8", "t.pg8"}));
}

TEST_F(FailedSave, FullDeviceAndClosedPipeAreFailures) {
    // Writing to /dev/full fails with "No space left on device", which stands in for a full disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    push_real(64, 64, {0.5f});
    // The writers see /dev/full through a link with the format's extension.
    for (const char* ext : {".pgm", ".pg8", ".oct", ".gif", ".pot", ".tga", ".png", ".raw"}) {
        std::string link = p(std::string("full") + ext);
        ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
        // Starts at success, so the 1 expected below has to come from hf_save.
        int rc = 0;
        std::string text = capture_output([&] { rc = hf_save(link.c_str()); }, true);
        EXPECT_EQ(rc, 1) << ext;
        EXPECT_NE(text.find(": No space left on device\n"), std::string::npos) << ext << ": " << text;
    }
    std::string link = p("full.mat");
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    int rc = 0;
    std::string text = capture_output([&] { rc = hf_save(link.c_str()); }, true);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find("Trouble writing data to file " + link + ": No space left on device\n"), std::string::npos)
        << text;

    // A pipe whose reader has gone.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the reading end closed, any write to the pipe fails. The save has to return with that
    // error instead of the process ending on SIGPIPE.
    close(fds[0]);
    // The writers take a path, not a descriptor, so the pipe is reached through its /dev/fd entry.
    // fds[1] must stay open until the save is over, as the path refers to it.
    std::string via = "/dev/fd/" + std::to_string(fds[1]);
    ASSERT_EQ(symlink(via.c_str(), p("pipe.pg8").c_str()), 0);
    text = capture_output([&] { rc = hf_save(p("pipe.pg8").c_str()); }, true);
    close(fds[1]);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find(": Broken pipe\n"), std::string::npos) << text;
}

// 16-bit image sizes: a wider field is refused before anything is written.
TEST_F(FailedSave, FieldsTooWideForTheirFormat) {
    hf_entry e;
    // One more than the largest 16-bit number, so 65535 is the widest a TGA or GIF could hold; POT
    // stops at 32767 already.
    ASSERT_EQ(hf_alloc_real(e, 65536, 1, "wide"), 0);
    hf_push(std::move(e));
    struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"w.tga", "Error: TGA files hold at most 65535 x 65535 pixels.\n"},
        {"w.gif", "Error: GIF files hold at most 65535 x 65535 pixels.\n"},
        {"w.pot", "Error: POT files hold at most 32767 x 65535 pixels.\n"},
    };
    for (auto& c : cases) {
        int rc = 0;
        std::string text = capture_output([&] { rc = hf_save(p(c.name).c_str()); }, true);
        EXPECT_EQ(rc, 1);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_FALSE(std::ifstream(p(c.name)).good());
    }
    // 32768 lies between the two limits: one too wide for POT, while TGA must still accept it.
    // This keeps the limits separate for each format.
    hf_entry half;
    ASSERT_EQ(hf_alloc_real(half, 32768, 1, "half"), 0);
    hf_push(std::move(half));
    std::string text = capture_output([&] { hf_save(p("h.pot").c_str()); }, true);
    EXPECT_NE(text.find("Error: POT files hold at most 32767 x 65535 pixels.\n"), std::string::npos);
    capture_output([&] { EXPECT_EQ(hf_save(p("h.tga").c_str()), 0); });
}

TEST_F(FailedSave, OpenFailuresUseEachWritersMessage) {
    push_real(2, 2, {0.5f, 0.5f, 0.5f, 0.5f});  // the meshes take 2 x 2 and more
    // The directory does not exist, so each save has to fail at opening, with a reason that is the
    // same for all formats.
    std::string d = p("no/such/");
    struct {
        const char* ext;
        std::string message;
    } cases[] = {
        // Each names the file and the system's reason.
        {".pgm", "Could not open output file " + d + "f.pgm: No such file or directory\n"},
        {".pg8", "Could not open output file " + d + "f.pg8: No such file or directory\n"},
        {".oct", "Could not open output file " + d + "f.oct: No such file or directory\n"},
        {".mat", "Error opening file " + d + "f.mat: No such file or directory\n"},
        {".tga", "Trouble opening TGA file " + d + "f.tga: No such file or directory\n"},
        {".png", "Trouble opening PNG file " + d + "f.png: No such file or directory\n"},
        {".raw", "Trouble opening RAW file " + d + "f.raw: No such file or directory\n"},
        {".gif", "Trouble opening GIF file " + d + "f.gif: No such file or directory\n"},
        {".pot", "Trouble opening POT file " + d + "f.pot: No such file or directory\n"},
        {".r16", "Trouble opening R16 file " + d + "f.r16: No such file or directory\n"},
        {".tif", "Trouble opening TIFF file " + d + "f.tif: No such file or directory\n"},
        {".obj", "Trouble opening OBJ file " + d + "f.obj: No such file or directory\n"},
        {".stl", "Trouble opening STL file " + d + "f.stl: No such file or directory\n"},
    };
    for (auto& c : cases) {
        std::string path = d + "f" + c.ext;
        int rc = 0;
        std::string text = capture_output([&] { rc = hf_save(path.c_str()); }, true);
        EXPECT_EQ(rc, 1);
        // Searched for rather than compared whole, since a save may print other lines before it
        // fails.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

}  // namespace
