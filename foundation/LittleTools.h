// String helpers of the XML readers.
#pragma once

#include <string>
#include <vector>

#include "foundation/Singleton.h"

class Path;

class LittleTools : public T_Singleton<LittleTools> {
public:
    bool IsInString(const std::string& needle, const std::string& text) const;
    std::string RemoveCharAtStartAndEnd(const std::string& text, char c) const;
    // Pieces between separators; adjacent separators give an empty piece, a
    // trailing one gives none, an empty text gives none.
    std::vector<std::string> CutString(const std::string& text, char c) const;
    std::string RemoveChar(const std::string& text, char c) const;
    // The whole file, from the archive or the disk; empty when unreadable.
    std::string ReadTextFile(const Path& path) const;

private:
    friend class T_Singleton<LittleTools>;
    LittleTools() = default;
};

// A chain of tokens split from a text at delimiter characters; numbers are
// recognised and read with "%f".
class Token {
public:
    explicit Token(const char* text);
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    bool IsText() const { return isText_; }
    bool IsNumber() const { return isNumber_; }
    float GetNumber() const { return number_; }
    const char* GetText() const { return text_; }
    Token* GetNext() const { return next_; }
    void SetNext(Token* next) { next_ = next; }

private:
    bool isText_ = false;
    bool isNumber_ = false;
    float number_ = 0.0f;
    char* text_ = nullptr;
    Token* next_ = nullptr;
};

class StringTokenizer {
public:
    StringTokenizer(const char* text, int delimiterCount, const char* delimiters);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    Token* GetFirst() const { return first_; }
    int GetCount() const;

private:
    Token* first_ = nullptr;
};
