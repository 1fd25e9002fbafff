#pragma once
// The XML document the settings file is read from and written to: MSXML's DOM document
// through COM on Windows, libxml2 on Linux. It offers only what the settings holder
// needs, so the holder's logic is written once. Texts cross this interface as the
// system's 8-bit text; the document itself holds Unicode and the file is UTF-8.
//
// Parsing drops text nodes that hold only whitespace, so the indentation of a file
// forms no nodes, and never reaches outside the file: no external entity, DTD or
// network resource is fetched. A document with a document type declaration is refused
// outright: set.ini never needs one, and the entities it could declare expand without
// bound (a few nested declarations make gigabytes of text).

#include <memory>
#include <string>

class TXmlDocument;

// The reason a document with a document type declaration is refused; the parsing stops
// at the declaration, before any entity is read.
std::string DocumentTypeRefusal(const std::string& FileName);

// True when the prolog of the document in Bytes (UTF-8 with or without its byte-order
// mark, another encoding that writes ASCII as itself, or UTF-16 with its mark or a
// leading "<") holds a document type declaration: after white space, processing
// instructions (the XML declaration among them) and comments, "<!DOCTYPE" follows. Lets a
// parser that cannot be stopped at the declaration refuse such a file before reading it.
bool DeclaresDocumentType(const std::string& Bytes);

// One node of a document; empty when a lookup found nothing. Valid while its document lives.
class TXmlNode {
public:
    TXmlNode() = default;
    TXmlNode(TXmlNode&& Other) noexcept;
    TXmlNode& operator=(TXmlNode&& Other) noexcept;
    TXmlNode(const TXmlNode&) = delete;
    TXmlNode& operator=(const TXmlNode&) = delete;
    ~TXmlNode();

    bool Assigned() const { return FHandle != nullptr; }
    bool IsElement() const;
    // The element name as written, prefix included; for other nodes the DOM's name
    // ("#text", "#comment", ...).
    std::string NodeName() const;
    // The text of the node and everything beneath it, exactly as stored (not trimmed).
    std::string Text() const;
    // Children in document order: the first, then each one's next sibling; an empty
    // node when there is none.
    TXmlNode FirstChild() const;
    TXmlNode NextSibling() const;

    // Replaces the content of this element with Text.
    void SetText(const std::string& Text);
    // Creates an element of this node's document and appends it as the last child.
    TXmlNode AppendElement(const std::string& Name);

private:
    friend class TXmlDocument;

// The reason a document with a document type declaration is refused; the parsing stops
// at the declaration, before any entity is read.
std::string DocumentTypeRefusal(const std::string& FileName);

// True when the prolog of the document in Bytes (UTF-8 with or without its byte-order
// mark, another encoding that writes ASCII as itself, or UTF-16 with its mark or a
// leading "<") holds a document type declaration: after white space, processing
// instructions (the XML declaration among them) and comments, "<!DOCTYPE" follows. Lets a
// parser that cannot be stopped at the declaration refuse such a file before reading it.
bool DeclaresDocumentType(const std::string& Bytes);
    explicit TXmlNode(void* Handle) : FHandle(Handle) {}
    void* FHandle = nullptr;
};

// Exists for the duration of one load or one save. Creating it prepares the XML
// facility for the calling thread (COM on Windows) and releases it when it goes.
class TXmlDocument {
public:
    // Raises std::runtime_error when the document object cannot be created.
    TXmlDocument();
    ~TXmlDocument();
    TXmlDocument(const TXmlDocument&) = delete;
    TXmlDocument& operator=(const TXmlDocument&) = delete;

    // Parses FileName into this (empty) document. On failure the document stays empty
    // and ErrorText holds the parser's reason with its line and column, or
    // DocumentTypeRefusal for a document with a document type declaration.
    bool Load(const std::string& FileName, std::string& ErrorText);
    // The first node at a simple absolute path such as "/Server/WatcherList", names
    // matched exactly; empty when there is none.
    TXmlNode SelectSingleNode(const std::string& AbsolutePath) const;
    TXmlNode DocumentElement() const;

    // Starts the document with the declaration of version "1.0" and encoding "utf-8".
    void AppendXmlDeclaration();
    // Creates the root element of this (empty) document.
    TXmlNode AppendRootElement(const std::string& Name);
    // Writes the document to FileName, UTF-8, replacing the file; false with a reason.
    bool Save(const std::string& FileName, std::string& ErrorText);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
