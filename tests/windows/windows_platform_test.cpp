// The Windows side of the platform: loading an image with other writers
// denied, and the command-line tail the start-up hands to the entry routine.
#include <windows.h>

#include <Classes.hpp>
#include <platform/command_line.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("fwd-load-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Make(const std::string &name, const std::string &bytes) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

TEST_F(Loader, ReadsWholeFilesUpToTheLimit) {
    std::string bytes(5121, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    std::string path = Make("image with blanks.bin", bytes);
    TMemoryStream s;
    ASSERT_TRUE(s.LoadFromFile(path, 5121));
    ASSERT_EQ(static_cast<__int64>(s.Size), 5121);
    EXPECT_EQ(std::string(static_cast<char *>(static_cast<void *>(s.Memory)), 5121), bytes);
    EXPECT_FALSE(s.LoadFromFile(path, 5120)) << "one byte over the limit";
    EXPECT_EQ(static_cast<__int64>(s.Size), 0);
    s.LoadFromFile(Make("empty", ""));
    EXPECT_EQ(static_cast<__int64>(s.Size), 0);
}

// Neither the check before the prelude nor the loading opens a device: a
// path that names one (in any folder, with any extension) is refused by name.
TEST_F(Loader, UnreadableSourcesAndDevicesCannotBeOpened) {
    TMemoryStream s;
    for (std::string bad : {(dir_ / "missing").string(), dir_.string(), std::string(),
                            "\"" + (dir_ / "quoted").string() + "\"", std::string("LPT1"),
                            std::string("lpt1:"), std::string("\\\\.\\LPT1"),
                            (dir_ / "lpt1.txt").string(), std::string("CON"), std::string("nul")}) {
        for (bool check : {true, false}) {
            try {
                if (check)
                    s.CheckCanLoad(bad);
                else
                    s.LoadFromFile(bad);
                ADD_FAILURE() << (check ? "checked: " : "loaded: ") << bad;
            } catch (const Exception &e) {
                EXPECT_EQ(e.Message, "Cannot open file " + bad);
                // The cause names the path, then says why.
                if (!bad.empty()) {
                    EXPECT_GT(e.Cause.size(), bad.size() + 2) << bad;
                }
                EXPECT_EQ(e.Cause.rfind(bad, 0), 0u) << e.Cause;
            }
        }
    }
    EXPECT_NO_THROW(s.CheckCanLoad(Make("image", "x")));
}

// The image cannot change under the loader: a file that another program holds
// open for writing is refused, and one being loaded cannot be opened for
// writing.
TEST_F(Loader, OtherWritersAreDenied) {
    std::string path = Make("image", "0123456789");
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TMemoryStream s;
    EXPECT_THROW(s.LoadFromFile(path), Exception);
    CloseHandle(writer);
    EXPECT_NO_THROW(s.LoadFromFile(path));
}

TEST(CommandLineTail, IsTheLineAfterTheProgramNameWithAQuotedPathUnquoted) {
    struct {
        const char *line, *tail;
    } cases[] = {
        {"fwdownload.com image.bin", "image.bin"},
        {"  \"C:\\Program Files\\fw\\fwdownload.exe\"\t image.bin", "image.bin"},
        {"fwdownload", ""},
        {"fwdownload   ", ""},
        {"fwdownload a b  c ", "a b  c"}, // blanks inside stay, those after go
        {"fwdownload --list ", "--list"}, // as cmd passes "--list >ports.txt"
        {"fwdownload \t/?\t ", "/?"},
        {"fwdownload \"C:\\fw\\new image.bin\"", "C:\\fw\\new image.bin"},
        {"fwdownload \"a\" \"b\"", "\"a\" \"b\""}, // not one quoted string: kept
        {"fwdownload \"a b\" \t ", "a b"}, // blanks after the closing quote, as launchers add
        {"fwdownload \"a b\" c", "\"a b\" c"},
        {"fwdownload \" \" ", " "},
        {"fwdownload \"", "\""},
        {"fwdownload \"\"", ""},
        {"\"fw download\"image.bin", "image.bin"},
        {"", ""},
    };
    for (auto c : cases)
        EXPECT_EQ(Platform::CommandLineTail(c.line), c.tail) << c.line;
}

} // namespace
