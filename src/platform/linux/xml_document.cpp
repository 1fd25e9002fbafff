#include "platform/xml_document.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/text_encoding.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/utf8.h"

namespace {

xmlNodePtr AsNode(void* Handle) { return static_cast<xmlNodePtr>(Handle); }
const xmlChar* AsXml(const std::string& Text) { return reinterpret_cast<const xmlChar*>(Text.c_str()); }

bool IsXmlChar(char32_t C) {
    return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
           (C >= 0x10000 && C <= 0x10FFFF);
}

// Document text from system text. A file name's stray bytes and control characters have
// no place in XML; writing them would make a file that no parser accepts, so they
// become U+FFFD instead.
std::string XmlTextFromSystem(const std::string& Text) {
    std::u16string wide = SystemToWide(Text);
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, IsXmlChar(c) ? c : 0xFFFD);
    }
    return out;
}

// The document holds UTF-8, which is the system's text on Linux.
std::string SystemFromXml(const xmlChar* Text) { return Text ? std::string(reinterpret_cast<const char*>(Text)) : std::string(); }

bool IsBlank(const xmlChar* Text) {
    if (Text == nullptr) return true;
    for (; *Text; ++Text)
        if (*Text != ' ' && *Text != '\t' && *Text != '\r' && *Text != '\n') return false;
    return true;
}

// XML_PARSE_NOBLANKS keeps a blank text node that is an element's only content; the
// DOM document drops every one, so this pass does too. Walks without recursion, since
// the depth comes from the file.
void DropBlankTextNodes(xmlNodePtr Root) {
    xmlNodePtr node = Root->children;
    while (node != nullptr) {
        xmlNodePtr done = node;  // the node whose subtree is finished when we move on
        if (node->type == XML_TEXT_NODE && IsBlank(node->content)) {
            xmlNodePtr next = node->next;
            xmlNodePtr parent = node->parent;
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            if (next != nullptr) {
                node = next;
                continue;
            }
            done = parent;
        } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (done != Root && done->next == nullptr) done = done->parent;
        node = done == Root ? nullptr : done->next;
    }
}

// The parser goes on after its first fatal error and reports what follows from it; the
// first one names the cause, so that is the one kept.
struct TFirstError {
    bool Seen = false;
    std::string Message;
    int Line = 0;
    int Column = 0;
    // The document has a document type declaration; the parsing was stopped there.
    bool DocumentType = false;
};

// The parser's message on one line, without the input bytes an encoding error shows:
// they may lie inside a clear-text password.
std::string WithoutInputBytes(std::string Message) {
    const std::string lower = LowerAscii(Message);
    size_t cut = std::min(lower.find("bytes: 0x"), lower.find("bytes 0x"));
    if (cut != std::string::npos) Message.erase(cut);
    for (char& c : Message)
        if (c == '\n' || c == '\r') c = ' ';
    while (!Message.empty() && (Message.back() == ' ' || Message.back() == ',')) Message.pop_back();
    return Message;
}

void KeepFirstErrorOf(TFirstError* First, xmlErrorPtr Error) {
    if (First == nullptr || First->Seen || Error == nullptr || Error->level < XML_ERR_ERROR) return;
    TFirstError* first = First;
    first->Seen = true;
    first->Message = WithoutInputBytes(Error->message ? Error->message : "");
    first->Line = Error->line;
    first->Column = Error->int2;
}

// Parser errors arrive with the parser context.
void KeepFirstError(void* UserData, xmlErrorPtr Error) {
    KeepFirstErrorOf(static_cast<TFirstError*>(static_cast<xmlParserCtxtPtr>(UserData)->_private), Error);
}

// Called at "<!DOCTYPE name ...", before its internal subset is read: the parsing ends
// here, so no entity declaration is ever taken in, let alone expanded.
void RefuseDocumentType(void* UserData, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto ctxt = static_cast<xmlParserCtxtPtr>(UserData);
    static_cast<TFirstError*>(ctxt->_private)->DocumentType = true;
    xmlStopParser(ctxt);
}

// Errors raised outside the parser context (the input's encoding conversion) go to the
// thread's structured handler; while a file loads they are kept too, instead of landing
// on standard error.
class TErrorCapture {
public:
    explicit TErrorCapture(TFirstError* First)
        : FHandler(xmlStructuredError), FContext(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(First, [](void* Data, xmlErrorPtr Error) {
            KeepFirstErrorOf(static_cast<TFirstError*>(Data), Error);
        });
    }
    ~TErrorCapture() { xmlSetStructuredErrorFunc(FContext, FHandler); }
    TErrorCapture(const TErrorCapture&) = delete;
    TErrorCapture& operator=(const TErrorCapture&) = delete;

private:
    xmlStructuredErrorFunc FHandler;
    void* FContext;
};

}  // namespace

struct TXmlDocument::TImpl {
    xmlDocPtr Doc = nullptr;
    ~TImpl() { if (Doc) xmlFreeDoc(Doc); }
};

TXmlNode::TXmlNode(TXmlNode&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = nullptr; }

TXmlNode& TXmlNode::operator=(TXmlNode&& Other) noexcept {
    FHandle = Other.FHandle;
    Other.FHandle = nullptr;
    return *this;
}

// Nodes belong to their document; a handle owns nothing.
TXmlNode::~TXmlNode() = default;

bool TXmlNode::IsElement() const { return FHandle && AsNode(FHandle)->type == XML_ELEMENT_NODE; }

std::string TXmlNode::NodeName() const {
    if (!FHandle) return std::string();
    xmlNodePtr node = AsNode(FHandle);
    switch (node->type) {
        case XML_ELEMENT_NODE:
            if (node->ns != nullptr && node->ns->prefix != nullptr)
                return SystemFromXml(node->ns->prefix) + ":" + SystemFromXml(node->name);
            return SystemFromXml(node->name);
        case XML_TEXT_NODE: return "#text";
        case XML_CDATA_SECTION_NODE: return "#cdata-section";
        case XML_COMMENT_NODE: return "#comment";
        case XML_DOCUMENT_NODE: return "#document";
        default: return SystemFromXml(node->name);
    }
}

std::string TXmlNode::Text() const {
    if (!FHandle) return std::string();
    xmlChar* content = xmlNodeGetContent(AsNode(FHandle));
    std::string text = SystemFromXml(content);
    xmlFree(content);
    return text;
}

TXmlNode TXmlNode::FirstChild() const { return TXmlNode(FHandle ? AsNode(FHandle)->children : nullptr); }

TXmlNode TXmlNode::NextSibling() const { return TXmlNode(FHandle ? AsNode(FHandle)->next : nullptr); }

void TXmlNode::SetText(const std::string& Text) {
    xmlNodePtr node = AsNode(FHandle);
    xmlNodeSetContent(node, nullptr);
    if (Text.empty()) return;
    // A text node takes the text literally; xmlNodeSetContent would read "&" as an entity.
    std::string xmlText = XmlTextFromSystem(Text);
    xmlNodePtr textNode = xmlNewDocTextLen(node->doc, AsXml(xmlText), static_cast<int>(xmlText.size()));
    if (textNode == nullptr || xmlAddChild(node, textNode) == nullptr) {
        xmlFreeNode(textNode);
        throw std::bad_alloc();
    }
}

TXmlNode TXmlNode::AppendElement(const std::string& Name) {
    xmlNodePtr parent = AsNode(FHandle);
    xmlNodePtr element = xmlNewDocNode(parent->doc, nullptr, AsXml(XmlTextFromSystem(Name)), nullptr);
    if (element == nullptr || xmlAddChild(parent, element) == nullptr) {
        xmlFreeNode(element);
        throw std::bad_alloc();
    }
    return TXmlNode(element);
}

TXmlDocument::TXmlDocument() : FImpl(std::make_unique<TImpl>()) {
    FImpl->Doc = xmlNewDoc(AsXml("1.0"));
    if (FImpl->Doc == nullptr) throw std::runtime_error("The XML document object cannot be created");
}

TXmlDocument::~TXmlDocument() = default;

bool TXmlDocument::Load(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    TUniqueFd fd(open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        ErrorText = "Cannot read \"" + FileName + "\": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (ctxt == nullptr) throw std::bad_alloc();
    TFirstError first;
    TErrorCapture capture(&first);
    ctxt->_private = &first;
    ctxt->sax->serror = KeepFirstError;
    ctxt->sax->internalSubset = RefuseDocumentType;
    // No entity substitution, DTD loading or network: the file is all that is read.
    const int options = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(xmlCtxtReadFd(ctxt.get(), fd.Get(), nullptr, nullptr, options),
                                                     xmlFreeDoc);
    if (first.DocumentType) {
        ErrorText = DocumentTypeRefusal(FileName);
        return false;
    }
    if (doc == nullptr || !ctxt->wellFormed) {
        if (!first.Seen) KeepFirstErrorOf(&first, xmlCtxtGetLastError(ctxt.get()));
        ErrorText = "\"" + FileName + "\" is not well-formed XML: " +
                    (first.Message.empty() ? std::string("the parser gave no reason") : first.Message);
        if (first.Line > 0) {
            ErrorText += " (line " + std::to_string(first.Line);
            if (first.Column > 0) ErrorText += ", column " + std::to_string(first.Column);
            ErrorText += ")";
        }
        return false;
    }
    DropBlankTextNodes(reinterpret_cast<xmlNodePtr>(doc.get()));
    xmlFreeDoc(FImpl->Doc);
    FImpl->Doc = doc.release();
    return true;
}

TXmlNode TXmlDocument::SelectSingleNode(const std::string& AbsolutePath) const {
    xmlXPathContextPtr context = xmlXPathNewContext(FImpl->Doc);
    if (context == nullptr) throw std::bad_alloc();
    xmlXPathObjectPtr result = xmlXPathEvalExpression(AsXml(AbsolutePath), context);
    xmlNodePtr found = nullptr;
    if (result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr &&
        result->nodesetval->nodeNr > 0)
        found = result->nodesetval->nodeTab[0];
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return TXmlNode(found);
}

TXmlNode TXmlDocument::DocumentElement() const { return TXmlNode(xmlDocGetRootElement(FImpl->Doc)); }

// libxml2 writes the declaration itself, with the encoding given to the writer.
void TXmlDocument::AppendXmlDeclaration() {}

TXmlNode TXmlDocument::AppendRootElement(const std::string& Name) {
    xmlNodePtr element = xmlNewDocNode(FImpl->Doc, nullptr, AsXml(XmlTextFromSystem(Name)), nullptr);
    if (element == nullptr) throw std::bad_alloc();
    xmlDocSetRootElement(FImpl->Doc, element);
    return TXmlNode(element);
}

bool TXmlDocument::Save(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(FImpl->Doc, &text, &size, "utf-8", 1);
    if (text == nullptr) throw std::bad_alloc();
    std::string bytes(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    TUniqueFd fd(open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
        ErrorText = "Cannot write \"" + FileName + "\": " + std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) {
        ErrorText = "Cannot write \"" + FileName + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}
