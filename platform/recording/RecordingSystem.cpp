/*
 * Plays the registry, short path, file search and open-file dialog services from maps and queues a
 * test fills. Registry keys, value names and paths are folded to lower case both when stored and
 * when looked up, so the two sides must stay in step. Opens, probes and dialogs are logged before
 * their outcome is decided, so failed ones show up too. Handles are plain numbers, and the open
 * counters show whether everything was closed.
 */
#include "platform/recording/RecordingSystem.h"
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace platform {

std::string RecordingSystem::folded(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        // The cast matters where char is signed: tolower is undefined for negative values other
        // than EOF, which bytes above 0x7F would become.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

void RecordingSystem::addRegistryKey(const std::string& subKey) {
    // The subscript alone creates the key; an existing one keeps its values and its open error.
    m_keys[folded(subKey)];
}

void RecordingSystem::setRegistryValue(const std::string& subKey, const std::string& name,
                                       std::string bytes) {
    m_keys[folded(subKey)].values[folded(name)] = std::move(bytes);
}

void RecordingSystem::refuseRegistryKey(const std::string& subKey, long code) {
    m_keys[folded(subKey)].openError = code;
}

long RecordingSystem::openLocalMachineKey(const char* subKey, unsigned long access,
                                          RegistryKey& key) {
    registryOpens.push_back({subKey, access});
    const auto found = m_keys.find(folded(subKey));
    if (found == m_keys.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (found->second.openError != ERROR_SUCCESS) {
        return found->second.openError;
    }
    // Handles start at 1 so that none is null: handle 1 stands for index 0. Names are not removed
    // on close, so numbers are not reused and opening a key twice gives two handles.
    m_openKeyNames.push_back(found->first);
    key = reinterpret_cast<RegistryKey>(m_openKeyNames.size());
    ++openKeys;
    return ERROR_SUCCESS;
}

long RecordingSystem::queryValue(RegistryKey key, const char* name, unsigned char* data,
                                 unsigned long& size) {
    const auto index = reinterpret_cast<std::size_t>(key);
    if (index == 0 || index > m_openKeyNames.size()) {
        throw std::invalid_argument("queryValue on a key that is not open");
    }
    registryQueries.push_back({name, size});
    const Key& opened = m_keys.at(m_openKeyNames[index - 1]);
    const auto value = opened.values.find(folded(name));
    if (value == opened.values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::string& bytes = value->second;
    const unsigned long room = size;
    // Set before the room is checked, so the caller learns how much is needed: a 10-byte value
    // offered 4 bytes gives ERROR_MORE_DATA with size 10 and data untouched. A missing value
    // leaves size as it was.
    size = static_cast<unsigned long>(bytes.size());
    if (bytes.size() > room) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

void RecordingSystem::closeKey(RegistryKey key) {
    const auto index = reinterpret_cast<std::size_t>(key);
    if (index == 0 || index > m_openKeyNames.size() || openKeys == 0) {
        throw std::invalid_argument("closeKey on a key that is not open");
    }
    --openKeys;
}

std::string RecordingSystem::systemErrorText(unsigned long code) {
    const auto found = m_errorTexts.find(code);
    return found == m_errorTexts.end() ? std::string() : found->second;
}

void RecordingSystem::addPath(const std::string& path, const std::string& shortForm) {
    const std::string& shortPath = shortForm.empty() ? path : shortForm;
    m_entries[folded(path)] = Entry{shortPath};
    // The short form is a path in its own right and is its own short form. When none was given,
    // both lines write the same entry.
    m_entries[folded(shortPath)] = Entry{shortPath};
}

void RecordingSystem::addPathWithoutShortForm(const std::string& path) {
    // An entry with no short form: findFirst still finds it, while getShortPathName returns 0.
    m_entries[folded(path)] = Entry{};
}

const RecordingSystem::Entry* RecordingSystem::findEntry(const std::string& path) const {
    const auto found = m_entries.find(folded(path));
    return found == m_entries.end() ? nullptr : &found->second;
}

unsigned long RecordingSystem::getShortPathName(const char* longPath, char* buffer,
                                                unsigned long size) {
    shortPathCalls.push_back(longPath);
    const Entry* entry = findEntry(longPath);
    if (!entry || !entry->shortForm) {
        return 0;
    }
    const std::string& shortForm = *entry->shortForm;
    // The two lengths differ by the NUL. For an 8-character short form, a buffer of 9 is filled
    // and 8 is returned; a buffer of 8 is left untouched and 9 is returned.
    if (shortForm.size() + 1 > size) {
        return static_cast<unsigned long>(shortForm.size() + 1);
    }
    std::memcpy(buffer, shortForm.c_str(), shortForm.size() + 1);
    return static_cast<unsigned long>(shortForm.size());
}

// The pattern is looked up as a whole path, with no wildcard matching. The handle is the number of
// probes so far, misses included, so a miss followed by a hit gives 2.
std::intptr_t RecordingSystem::findFirst(const char* pattern) {
    probes.push_back(pattern);
    if (!findEntry(pattern)) {
        return -1;
    }
    ++openSearches;
    return static_cast<std::intptr_t>(probes.size());
}

void RecordingSystem::findClose(std::intptr_t handle) {
    if (handle <= 0 || openSearches == 0) {
        throw std::invalid_argument("findClose on a search that is not open");
    }
    --openSearches;
}

namespace {

// Reads label and pattern strings in turn, each ended by a NUL, until an empty label closes the
// list. An empty pattern must stop the loop, since stepping past it could read beyond the closing
// NUL.
std::vector<std::pair<std::string, std::string>> splitFilter(const char* filter) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (filter && *filter) {
        std::string label = filter;
        filter += label.size() + 1;
        std::string pattern = filter;
        pairs.emplace_back(std::move(label), pattern);
        if (pattern.empty()) {
            break; // a label without pattern ends the list
        }
        filter += pattern.size() + 1;
    }
    return pairs;
}

// Copies `text` into a dialog buffer of `size` bytes, which the real dialog
// refuses to overrun: false when it does not fit.
bool copyResult(const std::string& text, char* buffer, unsigned long size) {
    if (!buffer || text.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

bool RecordingSystem::getOpenFileName(OpenFileName& record) {
    // Recorded before an answer is applied, because lpstrFile holds the initial file name on entry
    // and is overwritten by the chosen path.
    dialogs.push_back(
        {record.hwndOwner, record.lpstrTitle ? record.lpstrTitle : "", record.Flags,
         splitFilter(record.lpstrFilter), record.lpstrDefExt ? record.lpstrDefExt : "",
         record.lpstrFile ? record.lpstrFile : "", record.nMaxFile, record.nMaxFileTitle});
    if (m_answers.empty()) {
        return false;
    }
    const FileDialogAnswer answer = std::move(m_answers.front());
    m_answers.pop_front();
    if (answer.cancel) {
        return false;
    }
    // Both buffers must be present and have room for the NUL: "a.exe" needs 6 bytes. The path is
    // copied first, so it has already changed if the name then does not fit.
    return copyResult(answer.path, record.lpstrFile, record.nMaxFile) &&
           copyResult(answer.name, record.lpstrFileTitle, record.nMaxFileTitle);
}

} // namespace platform
