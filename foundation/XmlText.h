// Parsing XML text with TinyXML without letting it read past the text.
#pragma once

#include <string>

class TiXmlDocument;

// Parses `text` into `doc` (its previous content cleared); the document's
// error state tells the outcome.
void ParseXmlText(TiXmlDocument& doc, const std::string& text);
