/*
 * String helpers and a small tokenizer. LittleTools trims, splits and filters strings and reads
 * text files through the resource service. StringTokenizer splits a C string at delimiter
 * characters into a chain of Token objects, each either a number read with "%f" or an owned copy
 * of its text, and deletes the whole chain when destroyed.
 */
#include "foundation/LittleTools.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/Path.h"
#include "foundation/ResourcesService.h"

bool LittleTools::IsInString(const std::string& needle, const std::string& text) const {
    return text.find(needle) != std::string::npos;
}

std::string LittleTools::RemoveCharAtStartAndEnd(const std::string& text, char c) const {
    // Text made only of c gives an empty result; "--ab-" with '-' gives "ab".
    size_t first = text.find_first_not_of(c);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(c);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> LittleTools::CutString(const std::string& text, char c) const {
    std::vector<std::string> pieces;
    size_t start = 0;
    // "a,,b," with ',' gives "a", "", "b": the loop stops at the end of the text, so no piece
    // follows the last separator.
    while (start < text.size()) {
        size_t end = text.find(c, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string LittleTools::RemoveChar(const std::string& text, char c) const {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c) {
            out += ch;
        }
    }
    return out;
}

std::string LittleTools::ReadTextFile(const Path& path) const {
    VelResourcesService* res = VelResourcesService::instance_;
    if (!res) {
        return std::string();
    }
    size_t length = 0;
    // The buffer the service creates is taken over here and released with delete[]; a null service
    // or buffer gives an empty string.
    std::unique_ptr<char[]> buffer(res->CreateBuffer(path, false, &length));
    return buffer ? std::string(buffer.get(), length) : std::string();
}

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool looksNumeric(const char* text) {
    size_t n = strlen(text);
    if (n == 0) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        // Only digits, '-' and '.' pass, plus an 'f' in last place, so "1.5f" counts as a number;
        // the order is not checked, so "1.2.3" passes too and "%f" reads its leading "1.2".
        bool ok = (c >= '0' && c <= '9') || c == '-' || c == '.' || (c == 'f' && i == n - 1);
        if (!ok) {
            return false;
        }
    }
    return true;
}
} // namespace

Token::Token(const char* text) {
    if (looksNumeric(text)) {
        isNumber_ = true;
        // When nothing can be read, as for a lone "-", the token stays a number with the value 0.
        if (sscanf(text, "%f", &number_) != 1) {
            number_ = 0.0f;
        }
    } else {
        isText_ = true;
        text_ = new char[strlen(text) + 1];
        strcpy(text_, text);
    }
}

Token::~Token() {
    delete[] text_;
}

StringTokenizer::StringTokenizer(const char* text, int delimiterCount, const char* delimiters) {
    if (!text) {
        return;
    }
    auto isDelimiter = [&](char c) {
        for (int i = 0; i < delimiterCount; ++i) {
            if (delimiters[i] == c) {
                return true;
            }
        }
        return false;
    };
    Token* last = nullptr;
    const char* p = text;
    while (*p) {
        while (*p && isDelimiter(*p)) {
            ++p;
        }
        const char* start = p;
        while (*p && !isDelimiter(*p)) {
            ++p;
        }
        const char* end = p;
        // Blanks are trimmed from each piece after the split, and a piece left empty gives no
        // token: "1, 2,,x" split at ',' gives the tokens 1, 2 and "x".
        while (start < end && isBlank(*start)) {
            ++start;
        }
        while (end > start && isBlank(end[-1])) {
            --end;
        }
        if (end > start) {
            std::string piece(start, end);
            Token* token = new Token(piece.c_str());
            if (last) {
                last->SetNext(token);
            } else {
                first_ = token;
            }
            last = token;
        }
    }
}

StringTokenizer::~StringTokenizer() {
    while (first_) {
        Token* next = first_->GetNext();
        delete first_;
        first_ = next;
    }
}

// Walks the whole chain on each call.
int StringTokenizer::GetCount() const {
    int n = 0;
    for (Token* t = first_; t; t = t->GetNext()) {
        ++n;
    }
    return n;
}
