// The control driven the way a page drives it: Windows Script Host runs
// script_host.js, which creates the control by ProgID and reads a card through
// its methods and properties. The script prints one marker per step (its
// errors print nothing), which this test compares. cscript is started from
// this program so that it has the control's bitness.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control_test_util.h"
#include "sim_model.h"
#include "serial_ports.h"

namespace ctltest {
namespace {

#include "sim_images.inc"

// Runs cscript on the staged script, in the given current folder or this
// program's; what it wrote to its standard output.
std::string RunScript(const std::wstring& script, const std::wstring& argument,
                      const wchar_t* folder = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "<no pipe>";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(system) + L"\\cscript.exe\" //nologo \"" + script + L"\" \"" + argument + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder, &si, &pi);
    CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char chunk[512];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    std::string clean;
    for (char c : out)
        if (c != '\r') clean += c;
    return started ? clean : "<cscript did not start>";
}

TEST(ScriptHost, APageCreatesTheControlAndReadsACard) {
    ASSERT_EQ(RunRegsvr32(false), 0u);
    SetSimulator({{"read_result", "2"}});
    const std::string out = RunScript(StageDir() + L"script_host.js", StageDir() + L"termb_sim.ini");
    EXPECT_EQ(RunRegsvr32(true), 0u);
    EXPECT_EQ(out,
              "CREATED\n"
              "LIST 1\n"
              "REPEAT true\n"
              "CONTENTTYPE 2\n"
              "READ 0\n"
              "CARDTYPE 2\n"
              "EXT 0\n"
              "BEGIN true\n"
              "REPEAT false\n"
              "WRITE REFUSED 800a017f\n"
              "NOREADER TEXT OK\n"
              "DONE\n");
    DeleteFileW((StageDir() + L"termb_sim.ini").c_str());
}

TEST(ScriptHost, APageReadsTheCardDataAfterARead) {
    ASSERT_EQ(RunRegsvr32(false), 0u);
    SetSimulator({});
    const std::string out = RunScript(StageDir() + L"card_data.js", L"");
    EXPECT_EQ(RunRegsvr32(true), 0u);
    const std::string photo = termb_sim::Base64Encode(kPhotoJpeg, sizeof kPhotoJpeg);
    const std::vector<uint8_t> fp = termb_sim::FingerprintData(1024);
    EXPECT_EQ(out,
              "READ 0\n"
              "CARDNO 110108199003072353\n"
              "PICTURELEN " +
                  std::to_string(photo.size()) + " " + std::to_string(photo.size()) +
                  "\n"
                  "PICTURE " +
                  photo +
                  "\n"
                  "FP1 " +
                  termb_sim::Base64Encode(fp.data(), 512) +
                  "\n"
                  "NAME OK\n"
                  "DONE\n");
}

TEST(ScriptHost, APageFindsTheIcPortAndReadsTheSerialNumber) {
    SerialPorts ports;
    ASSERT_TRUE(ports.Ready());
    ports.Set({Port(L"\\Device\\Serial0", L"COM3"), Port(L"\\Device\\Serial1", L"COM12")});
    const std::wstring folder = StageDir() + L"script_ic\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW((folder + L"config.ini").c_str());
    ASSERT_EQ(RunRegsvr32(false), 0u);
    SetSimulator({{"ic_ports", "12"}, {"ic_snr", "4294967295"}, {"write_state", "1"}});
    const std::string out = RunScript(StageDir() + L"script_host_ic.js", L"", folder.c_str());
    EXPECT_EQ(RunRegsvr32(true), 0u);
    EXPECT_EQ(out,
              "PORT 12\n"
              "SNR 4294967295\n"
              "AGAIN 12\n"
              "OTHER PORT 0\n"
              "DONE\n");
    // The simulator's report of the script host's own load: a scan, then one
    // probe of the cached port; the cache in the script's folder.
    EXPECT_EQ(SimStateFile("ic_probed_ports"), "3,12,12");
    EXPECT_EQ(SimStateFile("ic_last_args"), "IC_GetICSnr|13");
    FILE* cache = _wfopen((folder + L"config.ini").c_str(), L"rb");
    ASSERT_NE(cache, nullptr);
    char bytes[16] = {};
    const size_t got = fread(bytes, 1, sizeof bytes, cache);
    fclose(cache);
    EXPECT_EQ(std::string(bytes, got), std::string("12\0\0\0\0\0\0\0\0", 10));
    DeleteFileW((folder + L"config.ini").c_str());
    RemoveDirectoryW(folder.c_str());
    DeleteFileW((StageDir() + L"termb_sim.ini").c_str());
}

// VBScript hands its variable over by reference, as whatever it holds; the
// serial number must land in it as a Long where it fits, else as a Double.
TEST(ScriptHost, AVbScriptPageGetsTheSerialNumberInItsOwnVariable) {
    const std::string zeros(32, '0'), block = "00112233445566778899AABBCCDDEEFF";
    const struct {
        const char* snr;
        std::string shown;  // the variable and its VarType after a call that wrote it
    } cases[] = {{"305419896", "305419896 3"}, {"4294967295", "4294967295 5"}};
    ASSERT_EQ(RunRegsvr32(false), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snr);
        SetSimulator({{"ic_snr", c.snr}});
        EXPECT_EQ(RunScript(StageDir() + L"script_host_snr.vbs", L""),
                  "READ INTEGER [" + zeros + "] " + c.shown + "\n" + "WRITE INTEGER [1] " + c.shown + "\n" +
                      "WRITE LONG [1] " + c.shown + "\n" + "WRITE EMPTY [1] " + c.shown + "\n" +
                      "READ LONG [" + block + "] " + c.shown + "\n" + "READ EMPTY [" + block + "] " +
                      c.shown + "\n" + "READ AGAIN [" + block + "] " + c.shown + "\n" +
                      "WRONG KEY [] 77 3\n"
                      "DONE\n");
    }
    EXPECT_EQ(RunRegsvr32(true), 0u);
    DeleteFileW((StageDir() + L"termb_sim.ini").c_str());
}

}  // namespace
}  // namespace ctltest
