#include "platform/xml_document.h"

#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/text_encoding.h"
#include "platform/win32/service_system_message.h"

namespace {

// The version-independent "DOMDocument" class and its IXMLDOMDocument interface, and
// IXMLDOMDocument2 for its second-level properties.
constexpr CLSID DomDocumentClassId = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID DomDocumentInterfaceId = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID DomDocument2InterfaceId = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

IXMLDOMNode* AsNode(void* Handle) { return static_cast<IXMLDOMNode*>(Handle); }

std::string HResultText(HRESULT Result) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08lX", static_cast<unsigned long>(Result));
    return buffer;
}

void Check(HRESULT Result, const char* What) {
    if (FAILED(Result)) throw std::runtime_error(std::string(What) + " failed (HRESULT " + HResultText(Result) + ")");
}

// A text of the document in the system's 8-bit text. One that cannot be carried exactly
// (a folder name with characters the code page lacks) fails the load rather than name
// another folder or program.
std::string ExactSystemText(const std::u16string& Wide) {
    std::string text;
    if (!WideToSystemExact(Wide, text))
        throw std::runtime_error("The text \"" + ShownName(Wide) +
                                 "\" cannot be carried exactly in the system's text (<U+...> marks what it cannot hold)");
    return text;
}

class TBstr {
public:
    TBstr() = default;
    explicit TBstr(const std::string& SystemText) {
        std::u16string wide;
        if (!SystemToWideExact(SystemText, wide))
            throw std::runtime_error("\"" + SystemText + "\" is not valid in the system's text");
        FValue = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
        if (FValue == nullptr) throw std::bad_alloc();
    }
    ~TBstr() { SysFreeString(FValue); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    BSTR Get() const { return FValue; }
    BSTR* Out() { return &FValue; }
    std::string ToSystem() const {
        if (FValue == nullptr) return std::string();
        return ExactSystemText(std::u16string(reinterpret_cast<const char16_t*>(FValue), SysStringLen(FValue)));
    }

private:
    BSTR FValue = nullptr;
};

class TVariant {
public:
    TVariant() { VariantInit(&FValue); }
    explicit TVariant(const std::string& SystemText) : TVariant() {
        TBstr text(SystemText);
        V_VT(&FValue) = VT_BSTR;
        V_BSTR(&FValue) = *text.Out();
        *text.Out() = nullptr;  // now owned by the variant
    }
    ~TVariant() { VariantClear(&FValue); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    VARIANT& Get() { return FValue; }

private:
    VARIANT FValue;
};

template <class T>
class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() { if (FPtr) FPtr->Release(); }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* Get() const { return FPtr; }
    T** Out() { return &FPtr; }
    T* Detach() { T* p = FPtr; FPtr = nullptr; return p; }
    void Reset(T* Value) {
        if (FPtr) FPtr->Release();
        FPtr = Value;
    }
    T* operator->() const { return FPtr; }

private:
    T* FPtr = nullptr;
};

// COM for the calling thread, for the life of one document. A thread already in another
// apartment can use the document all the same but must not uninitialize what it did not start.
class TComScope {
public:
    TComScope() : FResult(CoInitialize(nullptr)) {}
    ~TComScope() { if (SUCCEEDED(FResult)) CoUninitialize(); }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    HRESULT FResult;
};

void AppendText(IXMLDOMNode* Node, std::string& Out) {
    DOMNodeType type = NODE_INVALID;
    Check(Node->get_nodeType(&type), "IXMLDOMNode::get_nodeType");
    if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
        TVariant value;
        Check(Node->get_nodeValue(&value.Get()), "IXMLDOMNode::get_nodeValue");
        if (V_VT(&value.Get()) == VT_BSTR) {
            BSTR text = V_BSTR(&value.Get());
            if (text != nullptr)
                Out += ExactSystemText(std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
        }
        return;
    }
    if (type != NODE_ELEMENT && type != NODE_ENTITY_REFERENCE && type != NODE_DOCUMENT &&
        type != NODE_DOCUMENT_FRAGMENT)
        return;
    IXMLDOMNode* child = nullptr;
    Check(Node->get_firstChild(&child), "IXMLDOMNode::get_firstChild");
    while (child != nullptr) {
        try {
            AppendText(child, Out);
        } catch (...) {
            child->Release();
            throw;
        }
        IXMLDOMNode* next = nullptr;
        HRESULT result = child->get_nextSibling(&next);
        child->Release();
        Check(result, "IXMLDOMNode::get_nextSibling");
        child = next;
    }
}

// A new document object, set up to load synchronously, keep out everything beyond the
// file itself, and drop the whitespace-only text of indentation.
void CreateDocument(TComPtr<IXMLDOMDocument>& Doc) {
    HRESULT result = CoCreateInstance(DomDocumentClassId, nullptr, CLSCTX_INPROC_SERVER, DomDocumentInterfaceId,
                                      reinterpret_cast<void**>(Doc.Out()));
    if (FAILED(result))
        throw std::runtime_error("The XML document object cannot be created (HRESULT " + HResultText(result) + ")");
    Check(Doc->put_async(VARIANT_FALSE), "IXMLDOMDocument::put_async");
    Check(Doc->put_validateOnParse(VARIANT_FALSE), "IXMLDOMDocument::put_validateOnParse");
    Check(Doc->put_resolveExternals(VARIANT_FALSE), "IXMLDOMDocument::put_resolveExternals");
    Check(Doc->put_preserveWhiteSpace(VARIANT_FALSE), "IXMLDOMDocument::put_preserveWhiteSpace");
    // Where the parser honours it, a document type declaration fails the load before its
    // entities are read. Not every DOM document knows the property; the check after the
    // load covers those.
    TComPtr<IXMLDOMDocument2> second;
    if (SUCCEEDED(Doc->QueryInterface(DomDocument2InterfaceId, reinterpret_cast<void**>(second.Out())))) {
        TBstr name("ProhibitDTD");
        VARIANT prohibit;
        VariantInit(&prohibit);
        V_VT(&prohibit) = VT_BOOL;
        V_BOOL(&prohibit) = VARIANT_TRUE;
        second->setProperty(name.Get(), prohibit);
    }
}

// False, with the system's reason, when the file cannot be read to its end.
bool ReadWholeFile(const std::string& FileName, std::string& Bytes, std::string& Reason) {
    HANDLE file = CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Reason = ServiceSystemMessage(GetLastError());
        return false;
    }
    std::unique_ptr<void, decltype(&CloseHandle)> closer(file, &CloseHandle);
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            Reason = ServiceSystemMessage(GetLastError());
            return false;
        }
        if (got == 0) return true;
        Bytes.append(buffer, got);
    }
}

// The bytes as a document source: an array of bytes, which the DOM parses as a file's
// content (its declaration and byte-order mark decide the encoding). Never a path, which
// the DOM would read as a URL: "%41" in a folder's name would lead it to another file.
class TByteSource {
public:
    explicit TByteSource(const std::string& Bytes) {
        VariantInit(&FValue);
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Bytes.size()));
        if (array == nullptr) throw std::bad_alloc();
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            throw std::runtime_error("The settings file's bytes cannot be handed to the XML document");
        }
        if (!Bytes.empty()) std::memcpy(data, Bytes.data(), Bytes.size());
        SafeArrayUnaccessData(array);
        V_VT(&FValue) = VT_ARRAY | VT_UI1;
        V_ARRAY(&FValue) = array;
    }
    ~TByteSource() { VariantClear(&FValue); }
    TByteSource(const TByteSource&) = delete;
    TByteSource& operator=(const TByteSource&) = delete;
    VARIANT& Get() { return FValue; }

private:
    VARIANT FValue;
};

bool HasDocumentType(IXMLDOMDocument* Doc) {
    IXMLDOMDocumentType* type = nullptr;
    if (FAILED(Doc->get_doctype(&type)) || type == nullptr) return false;
    type->Release();
    return true;
}

}  // namespace

struct TXmlDocument::TImpl {
    TComScope Com;
    TComPtr<IXMLDOMDocument> Doc;
};

TXmlNode::TXmlNode(TXmlNode&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = nullptr; }

TXmlNode& TXmlNode::operator=(TXmlNode&& Other) noexcept {
    if (this != &Other) {
        if (FHandle) AsNode(FHandle)->Release();
        FHandle = Other.FHandle;
        Other.FHandle = nullptr;
    }
    return *this;
}

TXmlNode::~TXmlNode() {
    if (FHandle) AsNode(FHandle)->Release();
}

bool TXmlNode::IsElement() const {
    DOMNodeType type = NODE_INVALID;
    return FHandle && SUCCEEDED(AsNode(FHandle)->get_nodeType(&type)) && type == NODE_ELEMENT;
}

std::string TXmlNode::NodeName() const {
    if (!FHandle) return std::string();
    TBstr name;
    Check(AsNode(FHandle)->get_nodeName(name.Out()), "IXMLDOMNode::get_nodeName");
    return name.ToSystem();
}

// Gathered from the text nodes, ends included: what a caller trims is the caller's
// choice, the same on every system.
std::string TXmlNode::Text() const {
    std::string text;
    if (FHandle) AppendText(AsNode(FHandle), text);
    return text;
}

TXmlNode TXmlNode::FirstChild() const {
    IXMLDOMNode* child = nullptr;
    if (FHandle) Check(AsNode(FHandle)->get_firstChild(&child), "IXMLDOMNode::get_firstChild");
    return TXmlNode(child);
}

TXmlNode TXmlNode::NextSibling() const {
    IXMLDOMNode* next = nullptr;
    if (FHandle) Check(AsNode(FHandle)->get_nextSibling(&next), "IXMLDOMNode::get_nextSibling");
    return TXmlNode(next);
}

void TXmlNode::SetText(const std::string& Text) {
    TBstr text(Text);
    Check(AsNode(FHandle)->put_text(text.Get()), "IXMLDOMNode::put_text");
}

TXmlNode TXmlNode::AppendElement(const std::string& Name) {
    TComPtr<IXMLDOMDocument> doc;
    Check(AsNode(FHandle)->get_ownerDocument(doc.Out()), "IXMLDOMNode::get_ownerDocument");
    if (doc.Get() == nullptr) throw std::runtime_error("The node belongs to no document");
    TComPtr<IXMLDOMElement> element;
    TBstr name(Name);
    Check(doc->createElement(name.Get(), element.Out()), "IXMLDOMDocument::createElement");
    IXMLDOMNode* appended = nullptr;
    Check(AsNode(FHandle)->appendChild(element.Get(), &appended), "IXMLDOMNode::appendChild");
    return TXmlNode(appended);
}

TXmlDocument::TXmlDocument() : FImpl(std::make_unique<TImpl>()) { CreateDocument(FImpl->Doc); }

TXmlDocument::~TXmlDocument() = default;

bool TXmlDocument::Load(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    // The DOM document may take in a document type declaration, and a parser that gives
    // up on its nested entities reports only a bare failure; the file's own prolog shows
    // the cause before the parser sees anything.
    std::string bytes, reason;
    if (!ReadWholeFile(FileName, bytes, reason)) {
        ErrorText = "Cannot read \"" + FileName + "\": " + reason;
        return false;
    }
    if (DeclaresDocumentType(bytes)) {
        ErrorText = DocumentTypeRefusal(FileName);
        return false;
    }
    // Parsed from the bytes just read: what was checked above is what is parsed.
    TByteSource source(bytes);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT result = FImpl->Doc->load(source.Get(), &loaded);
    if (SUCCEEDED(result) && loaded == VARIANT_TRUE) {
        if (!HasDocumentType(FImpl->Doc.Get())) return true;
        // Nothing of it is read: the document is replaced by an empty one before any
        // text, and with it any entity reference, is looked at.
        ErrorText = DocumentTypeRefusal(FileName);
        TComPtr<IXMLDOMDocument> empty;
        CreateDocument(empty);
        FImpl->Doc.Reset(empty.Detach());
        return false;
    }
    ErrorText = "\"" + FileName + "\" is not well-formed XML";
    TComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(FImpl->Doc->get_parseError(error.Out())) && error.Get() != nullptr) {
        TBstr reason;
        long line = 0, column = 0;
        error->get_reason(reason.Out());
        error->get_line(&line);
        error->get_linepos(&column);
        std::string text = reason.ToSystem();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        ErrorText += ": " + (text.empty() ? std::string("parse failure (HRESULT " + HResultText(result) + ")") : text);
        if (line > 0) {
            ErrorText += " (line " + std::to_string(line);
            if (column > 0) ErrorText += ", column " + std::to_string(column);
            ErrorText += ")";
        }
    }
    return false;
}

TXmlNode TXmlDocument::SelectSingleNode(const std::string& AbsolutePath) const {
    TBstr path(AbsolutePath);
    IXMLDOMNode* found = nullptr;
    Check(FImpl->Doc->selectSingleNode(path.Get(), &found), "IXMLDOMDocument::selectSingleNode");
    return TXmlNode(found);
}

TXmlNode TXmlDocument::DocumentElement() const {
    IXMLDOMElement* root = nullptr;
    Check(FImpl->Doc->get_documentElement(&root), "IXMLDOMDocument::get_documentElement");
    return TXmlNode(static_cast<IXMLDOMNode*>(root));
}

void TXmlDocument::AppendXmlDeclaration() {
    TComPtr<IXMLDOMProcessingInstruction> declaration;
    TBstr target("xml"), data("version=\"1.0\" encoding=\"utf-8\"");
    Check(FImpl->Doc->createProcessingInstruction(target.Get(), data.Get(), declaration.Out()),
          "IXMLDOMDocument::createProcessingInstruction");
    TComPtr<IXMLDOMNode> appended;
    Check(FImpl->Doc->appendChild(declaration.Get(), appended.Out()), "IXMLDOMDocument::appendChild");
}

TXmlNode TXmlDocument::AppendRootElement(const std::string& Name) {
    TComPtr<IXMLDOMElement> element;
    TBstr name(Name);
    Check(FImpl->Doc->createElement(name.Get(), element.Out()), "IXMLDOMDocument::createElement");
    IXMLDOMNode* appended = nullptr;
    Check(FImpl->Doc->appendChild(element.Get(), &appended), "IXMLDOMDocument::appendChild");
    return TXmlNode(appended);
}

bool TXmlDocument::Save(const std::string& FileName, std::string& ErrorText) {
    ErrorText.clear();
    TVariant target(FileName);
    HRESULT result = FImpl->Doc->save(target.Get());
    if (SUCCEEDED(result)) return true;
    ErrorText = "Cannot write \"" + FileName + "\" (HRESULT " + HResultText(result) + ")";
    return false;
}
