/*
 * Floats are written and numbers parsed with to_chars and from_chars, which ignore the locale.
 * Files are read whole into text and passed to ParseXmlText, so loading from disk and from memory
 * report the same errors. Documents are written as indented text through WriteFileAtomically.
 * KeepAside moves a file the program could not read out of the way.
 */
#include "model/XmlTools.h"

#include "foundation/XmlText.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <tinyxml.h>

#include "foundation/FileWriter.h"

// Fixed form with six decimals: 0.5f gives "0.500000" and -2.25f gives "-2.250000". If the buffer
// were too small, the result would fall back to zero.
std::string FormatFloat(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) {
        return "0.000000";
    }
    return std::string(buffer, result.ptr);
}

void SetAttribute(TiXmlElement* element, const char* name, float value) {
    element->SetAttribute(name, FormatFloat(value).c_str());
}

namespace {
// Blanks around the number are tolerated, as by the C library readers.
bool trimmed(const char* text, const char*& begin, const char*& end) {
    if (!text) {
        return false;
    }
    begin = text;
    end = text + strlen(text);
    while (begin < end && isspace(static_cast<unsigned char>(*begin))) {
        ++begin;
    }
    while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    // from_chars rejects a leading '+', so one is dropped: " +3 " becomes "3", while "+-3" still
    // fails later. Empty or blank text gives false.
    if (begin < end && *begin == '+') {
        ++begin;
    }
    return begin < end;
}
} // namespace

bool ParseFloat(const char* text, float& out) {
    const char *begin, *end;
    if (!trimmed(text, begin, end)) {
        return false;
    }
    float value = 0.0f;
    auto result = std::from_chars(begin, end, value);
    // All of the trimmed text must be used: "1.5x" fails. from_chars accepts "nan" and "inf", but
    // isfinite rejects them, and a value out of float range fails too; out keeps its old value in
    // every failing case.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool ParseInt(const char* text, int& out) {
    const char *begin, *end;
    if (!trimmed(text, begin, end)) {
        return false;
    }
    long long value = 0;
    // Parsing into long long lets values past int be clamped rather than rejected: "3000000000"
    // becomes 2147483647. A value past long long, such as "-99999999999999999999", is set to
    // LLONG_MIN and then clamped to INT_MIN. "1.5" fails, since parsing stops at the '.'.
    auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        value = *begin == '-' ? LLONG_MIN : LLONG_MAX;
    } else if (result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    if (value < INT_MIN) {
        value = INT_MIN;
    } else if (value > INT_MAX) {
        value = INT_MAX;
    }
    out = static_cast<int>(value);
    return true;
}

XmlLoad ParseXmlText(const std::string& text, TiXmlDocument& doc, std::string* error) {
    ::ParseXmlText(doc, text);
    if (doc.Error()) {
        if (error) {
            char where[64];
            snprintf(where, sizeof where, " at line %d, column %d", doc.ErrorRow(), doc.ErrorCol());
            *error = std::string(doc.ErrorDesc()) + where;
        }
        return XmlLoad::kBroken;
    }
    if (!doc.RootElement()) {
        // An empty or blank file is no document either.
        if (error) {
            *error = "no XML element";
        }
        return XmlLoad::kBroken;
    }
    return XmlLoad::kOk;
}

XmlLoad LoadXmlFile(const std::string& file, TiXmlDocument& doc, std::string* error) {
    std::string text;
    if (!ReadWholeFile(file, text)) {
        if (error) {
            *error = strerror(errno);
        }
        // kMissing separates a file that could not be read from one that was read but is not a
        // document (kBroken).
        return XmlLoad::kMissing;
    }
    return ParseXmlText(text, doc, error);
}

std::string PrintXml(TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    doc.Accept(&printer);
    return printer.Str();
}

bool WriteXmlFile(const std::string& file, TiXmlDocument& doc, std::string* error) {
    return WriteFileAtomically(file, PrintXml(doc), error);
}

std::string KeepAside(const std::string& file) {
    struct stat st;
    std::string aside = file + ".bad";
    // Never replace an earlier damaged copy: it may be the only one.
    for (int n = 1; stat(aside.c_str(), &st) == 0; ++n) {
        if (n > 999) {
            return std::string();
        }
        aside = file + ".bad" + std::to_string(n);
    }
    if (rename(file.c_str(), aside.c_str()) != 0) {
        return std::string();
    }
    return aside;
}
