// The command as a user runs it: files of known bytes, the text it prints,
// its summary and exit statuses. Runs wherever the suite runs (under wine
// too: the command is beside this test program).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace zorveka::dump {
namespace {

using testing::Bytes;
using testing::TempDir;

// Set in main before any test runs: on Windows from this program's own folder, elsewhere from a
// build-time macro.
std::string g_command;  // the command's full name, beside this program

// status is the command's exit code, or -1 when it did not start or did not end normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string text_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef _WIN32
// Starts the command line with its output into the two files and waits for
// it: straight, with no cmd.exe between, which halves the processes started.
// Under wine on a loaded machine, starting a process now and then fails
// before the program has run (std::system returned -1 with error 1359, or
// cmd.exe ended with 9009), so a start that fails is tried once more; the
// command itself never runs twice.
int run_command_line(std::string line, const std::string& out, const std::string& err) {
  // bInheritHandle TRUE makes both files inheritable; with bInheritHandles TRUE in CreateProcessA,
  // the child can write to them.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  auto create = [&](const std::string& name) {
    // CREATE_ALWAYS truncates the files, so output from an earlier run in the same folder never
    // leaks into this one.
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out_file = create(out), err_file = create(err);
  int status = -1;
  if (out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES takes all three handles, so standard input is passed through unchanged.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process{};
    bool started = false;
    // At most two attempts, and only a start that failed is repeated, so the command never runs
    // twice.
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process) != 0;
      if (!started) std::fprintf(stderr, "starting %s failed (error %lu)\n", line.c_str(), GetLastError());
    }
    DWORD code = 0;
    // The exit code is kept only when both the wait and the query succeeded; otherwise status
    // stays -1.
    if (started && WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code)) {
      status = static_cast<int>(code);
    }
    if (started) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  // The parent's handles are closed only after the child has ended, so text_of then reads complete
  // files.
  if (out_file != INVALID_HANDLE_VALUE) CloseHandle(out_file);
  if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
  return status;
}
#endif

// Runs the command with arguments (each quoted), its output into files.
Outcome run(const TempDir& dir, const std::vector<std::string>& arguments) {
#ifdef _WIN32
  std::string line = "\"" + g_command + "\"";
#else
  // The build-time prefix ZORVEKA_DUMP_EMULATOR is joined to the quoted command as adjacent string
  // literals.
  std::string line = ZORVEKA_DUMP_EMULATOR "\"" + g_command + "\"";
#endif
  // Quoting keeps an empty argument and a layout with spaces, such as "b h i f d", as one argument
  // each.
  for (const std::string& argument : arguments) line += " \"" + argument + "\"";
  const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
#ifdef _WIN32
  const int status = run_command_line(line, out, err);
#else
  // The shell sends standard output and standard error to the two files.
  line += " > \"" + out + "\" 2> \"" + err + "\"";
  const int raw = std::system(line.c_str());
  // On POSIX, std::system returns a wait status, so the exit code is unpacked the same way
  // waitpid's would be.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  return {status, text_of(out), text_of(err)};
}

// Little-endian images of values, as the library writes them.
struct Image {
  Bytes bytes;
  template <typename T>
  Image& add(T value) {
    // memcpy copies the value's bytes in the host's order.
    unsigned char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    for (unsigned char byte : raw) bytes.push_back(byte);
    return *this;
  }
  // Adds a float by its raw bits, so NaN payloads and denormals go into the file exactly.
  Image& single_bits(std::uint32_t bits) { return add(bits); }
};

class DumpCommand : public ::testing::Test {
 protected:
  std::string file_with(const Bytes& bytes, const std::string& name = "data.bin") {
    const std::string path = dir_.file(name);
    testing::write_bytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

// Two records of every kind at its extremes: the exact text of each.
TEST_F(DumpCommand, TableAndCsvOfEveryKind) {
  // Each record is b 1 + h 2 + i 4 + f 4 + d 8 = 19 bytes, which is why the second record's offset
  // is 19.
  Image image;
  image.add<std::uint8_t>(0).add<std::int16_t>(-32768).add<std::int32_t>(INT32_MIN)
      .single_bits(0x7FC00001).add(0.1);
  // Bits 0x00000001 are the smallest denormal, printed as 1e-45; -1e300 narrowed to float is out
  // of range and prints as -inf.
  image.add<std::uint8_t>(255).add<std::int16_t>(32767).add<std::int32_t>(INT32_MAX)
      .single_bits(0x00000001).add(-1e300);
  const std::string path = file_with(image.bytes);
  Outcome csv = run(dir_, {path, "--layout", "b h i f d", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "record,offset,byte,int16,int32,float,double_as_float\n"
            "0,0,0,-32768,-2147483648,nan(0x7fc00001),0.1\n"
            "1,19,255,32767,2147483647,1e-45,-inf\n");
  EXPECT_EQ(csv.err, path + ": 2 whole records of 19 bytes, no bytes left over\n");
  // The layout without spaces must give the same columns as "b h i f d".
  Outcome table = run(dir_, {path, "--layout", "bhifd"});
  EXPECT_EQ(table.out,
            "record  offset  byte   int16        int32            float  double_as_float\n"
            "     0       0     0  -32768  -2147483648  nan(0x7fc00001)              0.1\n"
            "     1      19   255   32767   2147483647            1e-45             -inf\n");
}

TEST_F(DumpCommand, SkipAndCountPickTheRecords) {
  Image image;
  for (std::int16_t v = 100; v < 110; ++v) image.add(v);
  const std::string path = file_with(image.bytes);
  struct Case {
    const char* skip;
    const char* count;
    int first, shown;
  };
  // Expected first = min(skip, 10) and shown = min(10 - first, count): "8","5" gives 8 and 2, and
  // "12","3" gives 10 and 0.
  const Case cases[] = {{"0", nullptr, 0, 10}, {"3", nullptr, 3, 7}, {"0", "4", 0, 4},
                        {"2", "5", 2, 5},      {"8", "5", 8, 2},     {"10", nullptr, 10, 0},
                        {"12", "3", 10, 0},    {"4", "0", 4, 0}};
  for (const Case& c : cases) {
    // Both layouts take 2 bytes per record; with "b b", the little-endian int16 100 + n gives
    // byte_1 = 100 + n and byte_2 = 0.
    for (const char* layout : {"h", "b b"}) {
      std::vector<std::string> arguments = {path, "--layout", layout, "--csv", "--skip", c.skip};
      if (c.count) arguments.insert(arguments.end(), {"--count", c.count});
      Outcome got = run(dir_, arguments);
      // layout[1] is nonzero only for "b b", which picks the two-byte-column header.
      std::string want = std::string("record,offset,") + (layout[1] ? "byte_1,byte_2\n" : "int16\n");
      for (int n = c.first; n < c.first + c.shown; ++n) {
        // With 2-byte records, record n starts at offset 2n.
        want += std::to_string(n) + "," + std::to_string(2 * n) + ",";
        want += layout[1] ? std::to_string(100 + n) + ",0\n" : std::to_string(100 + n) + "\n";
      }
      EXPECT_EQ(got.out, want) << "skip " << c.skip << " layout " << layout;
      EXPECT_EQ(got.status, 0);
    }
  }
}

TEST_F(DumpCommand, BytesLeftOverAreStatusOne) {
  // 10 zero bytes at 4 bytes a record: 2 whole records, 2 bytes left over, hence status 1.
  const std::string path = file_with(Bytes(10));
  Outcome got = run(dir_, {path, "--layout", "i", "--csv"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "record,offset,int32\n0,0,0\n1,4,0\n");
  EXPECT_EQ(got.err, path + ": 2 whole records of 4 bytes, 2 bytes left over: the size, "
                            "10 bytes, is not a multiple of the record size\n");
}

TEST_F(DumpCommand, ErrorsAreOneLineAndStatusTwo) {
  const std::string path = file_with(Bytes(8));
  // Each case pairs the arguments with a piece of the expected message: a missing file, an unknown
  // field letter, an empty layout, and a folder given as the file.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{dir_.file("missing.bin"), "--layout", "i"}, "missing.bin: "},
      {{path, "--layout", "i q"}, "unknown field 'q'"},
      {{path, "--layout", ""}, "has no field"},
      {{dir_.path().string(), "--layout", "i"}, "is not a regular file"},
  };
  for (const auto& [arguments, message] : cases) {
    Outcome got = run(dir_, arguments);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    // find returning 0 means the message begins with the program name and "error:".
    EXPECT_EQ(got.err.find("zorveka-dump: error: "), 0u) << got.err;
    EXPECT_NE(got.err.find(message), std::string::npos) << got.err;
    // The only newline is the last character, so the error takes exactly one line.
    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
  }
  // These fail before any file is read: no layout, a negative count, a skip that is not a number;
  // each prints usage and gives status 2.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {path}, {path, "--layout", "i", "--count", "-1"}, {path, "--layout", "i", "--skip", "x"}}) {
    Outcome got = run(dir_, arguments);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err.find("usage: zorveka-dump"), 0u) << got.err;
  }
}

TEST_F(DumpCommand, NpyHeaderAndRecords) {
  Image image;
  image.add<std::uint8_t>(7).add<std::int16_t>(-2).add(1.5);
  const std::string path = file_with(image.bytes);
  const std::string npy = dir_.file("out.npy");
  Outcome got = run(dir_, {path, "--layout", "b h d", "--npy", npy});
  EXPECT_EQ(got.status, 0) << got.err;
  const Bytes bytes = testing::read_bytes(npy);
  ASSERT_GT(bytes.size(), 10u);
  // The first 8 bytes are the NUMPY magic string and version bytes 1 and 0.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("\x93NUMPY\x01\x00", 8));
  // The header length is little-endian 16-bit; with the 10 bytes before it, the record data starts
  // on a 64-byte boundary.
  const std::size_t length = bytes[8] | (bytes[9] << 8);
  EXPECT_EQ((10 + length) % 64, 0u);
  const std::string header(bytes.begin() + 10, bytes.begin() + 10 + static_cast<long>(length));
  EXPECT_EQ(header.rfind("{'descr': [('byte', '|u1'), ('int16', '<i2'), (('double_as_float: a double in the file, "
                         "narrowed to float32 by ReadDoubleAsFloat', 'double_as_float'), '<f4'), ], "
                         "'fortran_order': False, 'shape': (1,), }", 0), 0u) << header;
  const Bytes records(bytes.begin() + 10 + static_cast<long>(length), bytes.end());
  // Records are packed with no padding: 7, then -2 as FE FF, then 1.5 narrowed to float32 (bits
  // 0x3FC00000) stored as 00 00 C0 3F.
  EXPECT_EQ(records, (Bytes{7, 0xFE, 0xFF, 0x00, 0x00, 0xC0, 0x3F}));
}

// A layout of the right size in the wrong order: the columns that cannot be
// what the layout says are named.
TEST_F(DumpCommand, LayoutCheckNamesTheColumnsThatDoNotFit) {
  Image image;
  // Each record is int32 n followed by float 20.5 + n/8.
  for (int n = 0; n < 100; ++n) image.add<std::int32_t>(n).add(20.5f + static_cast<float>(n) / 8);
  const std::string path = file_with(image.bytes);
  Outcome right = run(dir_, {path, "--layout", "i f"});
  EXPECT_EQ(right.err.find("warning"), std::string::npos) << right.err;
  // Read as "f i", the ints 1 to 99 are denormal floats (0 reads as a plain 0.0), giving 99%. The
  // floats' bits, such as 0x41A40000 for 20.5, are beyond 2^24 as integers yet plain singles,
  // giving 100%.
  Outcome wrong = run(dir_, {path, "--layout", "f i"});
  EXPECT_EQ(wrong.status, 0);
  EXPECT_NE(wrong.err.find("zorveka-dump: warning: column 1 (float): 99% of its 100 values are "
                           "NaN, infinite, denormal, -0.0, beyond 1e30 or a million times off"),
            std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("zorveka-dump: warning: column 2 (int32): 100% of its 100 values look "
                           "like the bits of floats"), std::string::npos) << wrong.err;
  Outcome quiet = run(dir_, {path, "--layout", "f i", "--no-check"});
  EXPECT_EQ(quiet.err.find("warning"), std::string::npos);
}

// Each record is int32 + float + int16 = 10 bytes, 500 of them.
TEST_F(DumpCommand, GuessPutsTheTrueLayoutFirst) {
  Image image;
  for (int n = 0; n < 500; ++n) {
    image.add<std::int32_t>(n).add(20.0f + static_cast<float>(n % 17) / 4)
        .add<std::int16_t>(static_cast<std::int16_t>(1000 - 3 * n));
  }
  const std::string path = file_with(image.bytes);
  Outcome got = run(dir_, {path, "--guess", "10"});
  EXPECT_EQ(got.status, 0) << got.err;
  std::istringstream lines(got.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  // The first line after the header must end with the true layout "i f h".
  EXPECT_EQ(first.substr(first.size() - 5), "i f h") << got.out;
  Outcome any_size = run(dir_, {path, "--guess"});
  std::istringstream any_lines(any_size.out);
  std::getline(any_lines, header);
  std::getline(any_lines, first);
  EXPECT_EQ(first.substr(first.size() - 5), "i f h") << any_size.out;
}

}  // namespace
}  // namespace zorveka::dump

// g_command is set after InitGoogleTest has removed its own flags and before any test runs.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder = self;
  // Erasing after the last separator keeps the folder with its trailing slash, ready for the file
  // name.
  folder.erase(folder.find_last_of("\\/") + 1);
  zorveka::dump::g_command = folder + "zorveka-dump.exe";
#else
  zorveka::dump::g_command = ZORVEKA_DUMP_COMMAND;
#endif
  return RUN_ALL_TESTS();
}
