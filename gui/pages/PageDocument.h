#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>

class CPrompt;

// What an option page needs of the document it edits: the prompt for its messages and whole-section
// access to the stage options. The workspace document implements it; the pages know nothing else of it.
class COptionsDocument
{
public:
    // The application's prompt, for the pages' messages.
    virtual CPrompt& GetPrompt() = 0;
    // Copies section's options into record (of the section's OptionsRecord type).
    virtual void GetStageOptions(int32_t section, void* record) const = 0;
    // Replaces section's options by record and marks the document modified.
    virtual void SetStageOptions(int32_t section, const void* record) = 0;
    // The object whose destruction ends the document, so a holder can tell it has gone.
    virtual QObject* GetDocumentObject() = 0;

protected:
    ~COptionsDocument() = default;
};

// A pointer to an options document that turns null once the document has gone: the document may go
// before the view that holds the pages.
class COptionsDocumentPointer
{
public:
    COptionsDocumentPointer& operator=(COptionsDocument* doc)
    {
        m_Doc = doc;
        m_Alive = doc ? doc->GetDocumentObject() : nullptr;
        return *this;
    }
    COptionsDocument* Get() const { return m_Alive ? m_Doc : nullptr; }
    COptionsDocument* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    COptionsDocument* m_Doc = nullptr;
    QPointer<QObject> m_Alive;
};
