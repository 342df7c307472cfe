// Crash-dump naming, folder defaults and creation, and the dump written by
// the filter itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "crash_dump_win.h"

namespace {

std::string TempFolder() {
    char temp[MAX_PATH] = {0};
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

std::string DatePart() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char buf[64];
    std::snprintf(buf, sizeof buf, "_Crash_Dump__Date__%d_%d_%d.dmp", now.wYear, now.wMonth, now.wDay);
    return buf;
}

std::string UniqueFolder(const char* tag) {
    return TempFolder() + "kv_dump_" + tag + "_" + std::to_string(GetCurrentProcessId());
}

// The folder and prefix are process-wide: this test runs first and sees
// the defaults.
TEST(CrashDump, DefaultsAreTempFolderAndProgramPrefix) {
    EXPECT_EQ(CrashDumpType, 2);
    EXPECT_EQ(CrashDumpPath(), TempFolder() + "\\Program" + DatePart());
}

TEST(CrashDump, NameUsesFolderPrefixAndUnpaddedDate) {
    std::string folder = UniqueFolder("name") + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    SetCrashDumpFolder(folder.c_str());
    SetCrashDumpPrefix("DRAVNEL");
    EXPECT_EQ(CrashDumpPath(), folder + "\\DRAVNEL" + DatePart());
    SetCrashDumpFolder(nullptr);  // ignored: the previous value stays
    SetCrashDumpPrefix(nullptr);
    EXPECT_EQ(CrashDumpPath(), folder + "\\DRAVNEL" + DatePart());
    RemoveDirectoryA(folder.c_str());
}

TEST(CrashDump, MissingFolderIsCreatedOneLevelOnly) {
    std::string folder = UniqueFolder("create");
    SetCrashDumpFolder(folder.c_str());
    CrashDumpPath();
    EXPECT_EQ(IsDirectory(folder.c_str()), 1);
    RemoveDirectoryA(folder.c_str());

    std::string deep = UniqueFolder("parent") + "\\child";
    SetCrashDumpFolder(deep.c_str());
    CrashDumpPath();
    EXPECT_EQ(IsDirectory(deep.c_str()), 0);
    EXPECT_EQ(IsDirectory((TempFolder() + "no such").c_str()), 0);
}

TEST(CrashDump, PathLongerThanMaxPathIsNotWritten) {
    SetCrashDumpFolder(std::string(MAX_PATH - 10, 'a').c_str());
    EXPECT_EQ(CrashDumpPath(), "");
}

TEST(CrashDump, FilterWritesTheFirstMinidumpOnly) {
    std::string folder = UniqueFolder("write");
    SetCrashDumpPrefix("DRAVNEL");
    CrashDumpType = 0;  // a small dump is enough to see the file written

    CONTEXT context;
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS pointers = {&record, &context};

    // A folder whose parent is missing: no dump, not handled.
    SetCrashDumpFolder((folder + "\\a\\b").c_str());
    EXPECT_EQ(WriteCrashDump(&pointers), EXCEPTION_CONTINUE_SEARCH);

    SetCrashDumpFolder(folder.c_str());
    EXPECT_EQ(WriteCrashDump(&pointers), EXCEPTION_EXECUTE_HANDLER);
    const std::string file = folder + "\\DRAVNEL" + DatePart();
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    char magic[4] = {0};
    EXPECT_EQ(std::fread(magic, 1, 4, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(magic, 4), "MDMP");

    // A second failing thread leaves the first dump as it is and the
    // process still ends.
    f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite("MARK", 1, 4, f);
    std::fclose(f);
    EXPECT_EQ(WriteCrashDump(&pointers), EXCEPTION_EXECUTE_HANDLER);
    f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(magic, 1, 4, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(magic, 4), "MARK");

    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
    CrashDumpType = 2;
}

}  // namespace
