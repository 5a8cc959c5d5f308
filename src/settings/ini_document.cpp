#include "settings/ini_document.h"

#include <QString>
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "text/text_forms.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool valid_utf8(const std::string& s) {
    const QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return decoded.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

std::optional<IniDocument> IniDocument::parse(const std::string& raw) {
    std::string utf8 = raw.rfind("\xEF\xBB\xBF", 0) == 0 ? raw.substr(3) : raw;
    if (!valid_utf8(utf8) || utf8.find('\0') != std::string::npos) return std::nullopt;
    IniDocument doc;
    Section* current = nullptr;
    std::istringstream in(utf8);
    std::string line;
    while (std::getline(in, line)) {
        const std::string s = text::trimmed(line);
        if (s.empty() || s[0] == '#' || s[0] == ';') continue;
        if (s.front() == '[' && s.back() == ']' && s.size() > 2) {
            const std::string name = s.substr(1, s.size() - 2);
            if (doc.find(name)) return std::nullopt;
            doc.sections_.push_back({name, {}});
            current = &doc.sections_.back();
            continue;
        }
        const auto sep = s.find_first_of("=:");
        if (sep == std::string::npos || !current) return std::nullopt;
        const std::string key = lower(text::trimmed(s.substr(0, sep)));
        if (key.empty()) return std::nullopt;
        const bool duplicate = std::any_of(current->entries.begin(), current->entries.end(),
                                           [&](const auto& e) { return e.first == key; });
        if (duplicate) return std::nullopt;
        current->entries.emplace_back(key, text::trimmed(s.substr(sep + 1)));
    }
    return doc;
}

std::string IniDocument::serialize() const {
    // A line break would split the line and a NUL makes the reader refuse the file; every other
    // character reads back as written.
    auto check = [](const std::string& what, const std::string& s) {
        if (s.find_first_of(std::string("\n\0", 2)) != std::string::npos)
            throw std::invalid_argument(what + " holds a line break");
    };
    std::string out;
    for (const auto& section : sections_) {
        check("the section name " + text::quoted(section.name), section.name);
        out += "[" + section.name + "]\n";
        for (const auto& [key, value] : section.entries) {
            check("the key " + text::quoted(key), key);
            check("the value of " + key, value);
            out += key + " = " + value + "\n";
        }
        out += "\n";
    }
    return out;
}

IniDocument::Section* IniDocument::find(const std::string& name) {
    for (auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const IniDocument::Section* IniDocument::find(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<std::string> IniDocument::get(const std::string& section, const std::string& key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    const std::string k = lower(key);
    for (const auto& [name, value] : s->entries)
        if (name == k) return value;
    return std::nullopt;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    ensure_section(section);
    Section* s = find(section);
    const std::string k = lower(key);
    for (auto& [name, v] : s->entries)
        if (name == k) {
            v = value;
            return;
        }
    s->entries.emplace_back(k, value);
}

void IniDocument::remove(const std::string& section, const std::string& key) {
    if (Section* s = find(section)) {
        const std::string k = lower(key);
        std::erase_if(s->entries, [&](const auto& e) { return e.first == k; });
    }
}

void IniDocument::ensure_section(const std::string& section) {
    if (!find(section)) sections_.push_back({section, {}});
}
