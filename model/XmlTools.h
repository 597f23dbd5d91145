// Small helpers shared by the readers and writers of the model's XML
// documents: the float attribute written with "%f", lenient number parsing
// and whole-document file access.
#pragma once

#include <string>

class TiXmlDocument;
class TiXmlElement;

// The float overload TinyXML lacks: six digits after the point, always with
// a '.' whatever the process locale says (a toolkit locale with a decimal
// comma must not change what the files hold).
void SetAttribute(TiXmlElement* element, const char* name, float value);
std::string FormatFloat(float value);

// Locale-independent number parsing. Leading and trailing blanks are
// allowed; anything else, or a value that is not finite, fails and leaves
// out as it was. Integers out of range are clamped.
bool ParseFloat(const char* text, float& out);
bool ParseInt(const char* text, int& out);

enum class XmlLoad { kOk, kMissing, kBroken };

// Reads and parses a document from text or from a file on disk; *error gets
// a readable reason on failure.
XmlLoad ParseXmlText(const std::string& text, TiXmlDocument& doc, std::string* error = nullptr);
XmlLoad LoadXmlFile(const std::string& file, TiXmlDocument& doc, std::string* error = nullptr);

// The document as text, indented. Documents are written without an XML
// declaration: TinyXML then reads them back byte for byte, where a declared
// UTF-8 would let one stray byte of a hand-edited text swallow the next
// characters.
std::string PrintXml(TiXmlDocument& doc);

// Writes the document beside the old file and renames it over, so the old
// file stays whole when anything fails.
bool WriteXmlFile(const std::string& file, TiXmlDocument& doc, std::string* error = nullptr);

// Renames a file the program could not read to a free "<file>.bad" name so
// that a later save cannot overwrite what the user had. Empty on failure.
std::string KeepAside(const std::string& file);
