// The system services' Win32 backend against the real registry, file system
// and error texts of the test's Windows (Wine's private prefix under ctest).
#include "platform/win32/Win32SystemOps.h"
#include "platform/win32/Win32.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// A key of the tests' own, so that a registered product is never disturbed.
constexpr char kTestKey[] = "Software\\ZtrPatch Tests\\Locator";

// Keeps the test key open through a handle of its own, so values are written directly while the
// backend opens, reads and closes the key separately.
class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Needs the right to write under HKEY_LOCAL_MACHINE; without it the tests of this fixture
        // fail here.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &written, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(written);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestKey);
    }

    // Writes exactly the bytes given. A terminator is stored just when the caller put one into the
    // string, which lets a test leave it out.
    void store(const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(written, "Path", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    // Reads "Path" through the backend with `room` bytes; the result code.
    long read(unsigned long room, std::string& value, unsigned long& size) {
        platform::RegistryKey key = nullptr;
        long result = system.openLocalMachineKey(kTestKey, KEY_ALL_ACCESS, key);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // Filled with a byte that none of the stored texts contain, so bytes the query did not
        // write cannot pass for part of the value.
        std::string buffer(256, '\x7f');
        size = room;
        result =
            system.queryValue(key, "Path", reinterpret_cast<unsigned char*>(buffer.data()), size);
        // Closed before the result is looked at, so a failed query leaves no key open either.
        system.closeKey(key);
        // On success size is the number of bytes read. For a value that is too long it is the size
        // needed, such as 131 for a room of 130, and the value is then left empty.
        value = buffer.substr(0, size <= room ? size : 0);
        return result;
    }

    HKEY written = nullptr;
    platform::Win32SystemOps system;
};

TEST_F(Win32RegistryTest, ValueIsReadAsStoredTrailingBackslashIncluded) {
    const std::string stored = std::string("C:\\Program Files\\Quorlind\\") + '\0';
    store(stored);
    std::string value;
    unsigned long size = 0;

    EXPECT_EQ(read(130, value, size), ERROR_SUCCESS);
    // 26 characters and the NUL, so 27: the size counts the terminator when it was stored.
    EXPECT_EQ(size, stored.size());
    EXPECT_EQ(value, stored);
}

TEST_F(Win32RegistryTest, TextStoredWithoutItsNulComesBackWithoutReadingPastIt) {
    store("C:\\Quorlind");
    std::string value;
    unsigned long size = 0;

    EXPECT_EQ(read(130, value, size), ERROR_SUCCESS);
    // The system may or may not add the terminator; the size says which.
    ASSERT_TRUE(size == 11 || size == 12) << size;
    EXPECT_EQ(value.substr(0, 11), "C:\\Quorlind");
}

// One byte short: 130 characters and the NUL need 131 bytes. The size that comes back is the one
// needed, not the room given.
TEST_F(Win32RegistryTest, ValueLongerThanTheRoomGives234AndItsSize) {
    store("C:\\" + std::string(127, 'q') + '\0'); // 130 characters
    std::string value;
    unsigned long size = 0;

    EXPECT_EQ(read(130, value, size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 131u);
}

// The wording depends on the language of Windows, so the checks are that it ends with a line
// break, differs between two codes and is empty for an unknown one.
TEST_F(Win32RegistryTest, MissingKeyGives2WithTheSystemsText) {
    platform::RegistryKey key = nullptr;
    EXPECT_EQ(system.openLocalMachineKey("Software\\ZtrPatch Tests\\Missing", KEY_ALL_ACCESS, key),
              ERROR_FILE_NOT_FOUND);
    const std::string text = system.systemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_NE(system.systemErrorText(ERROR_MORE_DATA), text);
    EXPECT_EQ(system.systemErrorText(0x2000ABCDu), ""); // a code the system has no text for
}

// Works in a real folder under the temporary path. Its long name with spaces gives the system
// something to shorten.
class Win32FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        folder = std::string(temp) + "ZtrPatch locator test folder";
        // A folder left by an interrupted run is accepted, so one broken run does not make the
        // next ones fail.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // A test that stopped halfway may leave quorlind.exe as a folder or as a hidden file, so both
    // removals are tried and the one that does not apply just fails. The outer folder goes last
    // because it has to be empty.
    void TearDown() override {
        RemoveDirectoryA((folder + "\\quorlind.exe").c_str());
        const std::string file = folder + "\\quorlind.exe";
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(file.c_str());
        RemoveDirectoryA(folder.c_str());
    }

    // True when the probe finds the pattern; closes its search.
    bool probe(const std::string& pattern) {
        const std::intptr_t search = system.findFirst(pattern.c_str());
        if (search != -1) {
            system.findClose(search);
        }
        return search > 0;
    }

    std::string folder;
    platform::Win32SystemOps system;
};

// Three results are told apart: the length without the NUL on success, the size needed with the
// NUL when the buffer is too small, and 0 for a path that does not exist.
TEST_F(Win32FileSystemTest, ShortPathNameKeepsTheCallsResultConventions) {
    char shortForm[256];
    const unsigned long length =
        system.getShortPathName(folder.c_str(), shortForm, sizeof shortForm);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof shortForm);
    EXPECT_EQ(std::string(shortForm).size(), length);
    // The short form has to name something that exists, not merely have the right length.
    EXPECT_NE(GetFileAttributesA(shortForm), INVALID_FILE_ATTRIBUTES);

    char tiny[4] = "abc";
    EXPECT_EQ(system.getShortPathName(folder.c_str(), tiny, sizeof tiny), length + 1);
    EXPECT_EQ(system.getShortPathName((folder + "\\missing").c_str(), shortForm, sizeof shortForm),
              0u);
}

TEST_F(Win32FileSystemTest, ProbeFindsAFolderOrAHiddenFileOfThatName) {
    const std::string pattern = folder + "\\quorlind.exe";
    EXPECT_FALSE(probe(pattern));

    ASSERT_TRUE(CreateDirectoryA(pattern.c_str(), nullptr));
    EXPECT_TRUE(probe(pattern));
    // The folder has to go first, since a file of the same name cannot be created beside it.
    ASSERT_TRUE(RemoveDirectoryA(pattern.c_str()));

    HANDLE file = CreateFileA(pattern.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Opened without sharing, so the handle is closed before the probe and before TearDown deletes
    // the file.
    CloseHandle(file);
    EXPECT_TRUE(probe(pattern));
    EXPECT_TRUE(probe(folder + "\\QUORLIND.EXE")); // names compare without letter case
}

} // namespace
