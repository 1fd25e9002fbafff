#include "platform/xml_document.h"

std::string DocumentTypeRefusal(const std::string& FileName) {
    return "\"" + FileName +
           "\" is refused: it holds a document type declaration (DTD, \"<!DOCTYPE\"), which may declare "
           "entities; the settings file takes none";
}
