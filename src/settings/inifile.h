#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The settings file's format without Qt: INI as the window's toolkit
// (QSettings, IniFormat) reads and writes it, so that a file written here
// reads there exactly as it was meant, and the reverse; a file one wrote
// comes out of the other byte for byte. Every text crossing this interface
// is UTF-8.
//
// Keys are the toolkit's: a key in the [General] section (or before any
// section) is its bare name, a key in section S is "S/name". Every key and
// section is kept from reading to writing, those this program does not know
// of too (another version's, a user's), as the toolkit keeps them.
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view fileText);

    bool has(std::string_view key) const;

    // The text as the window reads it: a value stored as a list (a comma
    // outside quotes) joined again with ", ", as the user wrote it; a value
    // of a type other than text reads as empty; `fallback` when absent.
    std::string text(std::string_view key, std::string_view fallback = {}) const;

    // The value as a list of texts: one text is a list of one, a value of
    // another type none.
    std::vector<std::string> texts(std::string_view key) const;

    // Set as the toolkit sets a QString and a QStringList. A list of one
    // item is stored as that item; an empty list as the toolkit's "nothing".
    void setText(std::string_view key, std::string_view text);
    void setTexts(std::string_view key, const std::vector<std::string> &texts);

    // The whole file as the toolkit writes it: "[General]" first, sections
    // and keys in the toolkit's order, its escapes and quotes, the
    // platform's line ends.
    std::string serialized() const;

private:
    struct Value {
        bool isList = false;
        std::u16string text;               // the stored form ("@@…" for a text starting with '@')
        std::vector<std::u16string> list;  // the same, item by item
    };
    struct Entry {
        std::u16string key;
        Value value;
        // The toolkit's count for the key, by which it keeps the file's
        // order on Windows: where it was read, or after every line if set.
        std::size_t position = 0;
    };

    const Value *find(std::string_view key) const;
    void set(std::string_view key, Value value);

    std::vector<Entry> entries_;  // in the order first read or set
    std::map<std::u16string, std::size_t> index_;  // an entry by its key (without case on Windows)
    std::size_t setCount_ = 0;
};

// `text` without the blanks the toolkit trims (QString::trimmed: Unicode
// white space, non-breaking spaces included) at either end.
std::string trimmedAsToolkit(std::string_view text);
