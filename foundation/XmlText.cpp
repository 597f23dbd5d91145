#include "foundation/XmlText.h"

#include <tinyxml.h>

void ParseXmlText(TiXmlDocument& doc, const std::string& text) {
    doc.Clear();
    doc.ClearError();
    // TinyXML steps over a whole UTF-8 sequence once it sees a lead byte,
    // so a file ending in one makes it read past the terminating zero. The
    // padding keeps that read inside this buffer, where it meets zeros.
    std::string padded;
    padded.reserve(text.size() + 8);
    padded.append(text).append(8, '\0');
    doc.Parse(padded.c_str());
}
