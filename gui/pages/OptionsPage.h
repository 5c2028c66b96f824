#pragma once

#include "contracts/CompileSettings.h"
#include "gui/pages/PageDocument.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <map>

class CNumericEdit;
class QAbstractButton;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

// Dialog units to pixels for one font: x in quarters of the average character width, y in
// eighths of the character height, as dialog templates are laid out.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFont& font);
    QSize BaseUnits() const { return m_Base; }
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const { return Rect(0, 0, width, height).size(); }

private:
    QSize m_Base;
};

// The font of the option pages and their host: "Tahoma" at 8 points, or the family fontconfig
// puts in its place.
QFont OptionsPageFont(const QWidget* reference);

// How the pages read and show numbers, whatever the locale: the leading decimal number of text
// (sign, digits, one point, exponent), 0 when there is none or it is out of range; the leading
// decimal integer, clamped to 32 bits; and a real as "%g" writes it in the C locale.
float ParseDecimalReal(const QString& text);
int32_t ParseDecimalInteger(const QString& text);
QString FormatReal(float value);

// The size of the stage images in the option host's list.
inline constexpr int STAGE_IMAGE_SIZE = 48;

// What a page asks of the option host it sits in: the check boxes of the stage rows. The rows are
// indexed by section, since the pages are added in section order.
class CStageSwitches
{
public:
    // Whether the row's check box is on; false for an index out of range.
    virtual bool IsStageChecked(int index) const = 0;
    // Asks the row's page to turn its stage on or off and, when it accepts and setCheck is true,
    // sets the row's check box. Returns whether the page accepted.
    virtual bool SetStageEnabled(int index, bool enable, bool setCheck) = 0;

protected:
    ~CStageSwitches() = default;
};

// The base of the six stage option pages: a child "dialog" of the option host that edits one section
// of the document's compile settings. It holds its section number (set by the host, equal to the
// index of its row), the document (or none) and the updating flag, which is set only while Refresh
// copies the settings into the controls so that the controls' change handlers do not write back.
//
// The controls are laid out from the page's dialog template in dialog units of the page font and
// can be looked up by their dialog identifiers. While a page control has the focus, the keys of the
// main window's commands (F7, Ctrl+Break, ...) reach those commands before the control sees them.
class COptionsPage : public QWidget
{
    Q_OBJECT

public:
    explicit COptionsPage(QWidget* parent = nullptr);

    // Shows or hides the page.
    virtual void ShowPage(bool show);
    // The stage's check box is about to change to enable: the base enables or disables the whole
    // page and accepts. A page applies its dependency rule first; false refuses the change.
    virtual bool EnableStage(bool enable);
    // Remembers the document the page edits (null for none).
    virtual void SetDocument(COptionsDocument* doc);
    // Copies the document's section into the controls; the base has none.
    virtual void Refresh();

    int32_t GetSection() const { return m_Section; }
    void SetSection(int32_t section) { m_Section = section; }
    COptionsDocument* GetDocument() const { return m_Doc.Get(); }
    bool IsUpdating() const { return m_Updating; }
    // The host the page sits in (its parent), or null.
    CStageSwitches* GetHost() const;

    // The control with a dialog identifier, or null.
    QWidget* GetControl(int id) const;
    template <class Control> Control* GetControlAs(int id) const
    {
        return qobject_cast<Control*>(GetControl(id));
    }
    // The page's size from its template, in pixels.
    QSize TemplateSize() const { return m_TemplateSize; }
    const CDialogUnits& Units() const { return m_Units; }

signals:
    // A handler has written section to the document (one whole-section write).
    void OptionsWritten(int section);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Building the page from its template (dialog units).
    void SetTemplateSize(int width, int height);
    QGroupBox* AddGroup(int id, const char* text, int x, int y, int width, int height);
    QLabel* AddText(int id, const char* text, int x, int y, int width, int height, Qt::Alignment alignment);
    QAbstractButton* AddRadio(int id, const char* text, int x, int y, int width, int height);
    QAbstractButton* AddCheck(int id, const char* text, int x, int y, int width, int height);
    QLineEdit* AddEdit(int id, int x, int y, int width, int height);
    CNumericEdit* AddNumericEdit(int id, int x, int y, int width, int height);
    QListWidget* AddList(int id, int x, int y, int width, int height);
    QComboBox* AddDropList(int id, int x, int y, int width, int height);
    // The multi-line, read-only description of the stage.
    QPlainTextEdit* AddAbout(int id, const char* text, int x, int y, int width, int height);
    // The "Comment" group and its note of the pages without options.
    void AddNoOptionsComment(int textY);

    // Shrinks a filled list box to a whole number of rows, as list boxes size themselves, so that no
    // row shows cut in half.
    static void FitListHeight(QListWidget& list);

    void EnableControls(std::initializer_list<int> ids, bool enable);
    bool IsControlChecked(int id) const;
    void SetControlChecked(int id, bool checked);

    // Whole-section access to the document's settings: get, change, set. Section is the page's
    // stage; writing marks the document modified.
    template <int32_t Section> typename OptionsRecord<Section>::Type ReadOptions() const;
    template <int32_t Section> void WriteOptions(const typename OptionsRecord<Section>::Type& record);
    // Writes the section's Enabled switch when a document is attached and it differs.
    template <int32_t Section> void StoreEnabled(bool enable)
    {
        if (!m_Doc)
            return;
        auto record = ReadOptions<Section>();
        if (record.Enabled == enable)
            return;
        record.Enabled = enable;
        WriteOptions<Section>(record);
    }

    // The updating flag held for a scope (Refresh).
    class CUpdating
    {
    public:
        explicit CUpdating(COptionsPage& page) : m_Page(page) { m_Page.m_Updating = true; }
        ~CUpdating() { m_Page.m_Updating = false; }
        CUpdating(const CUpdating&) = delete;
        CUpdating& operator=(const CUpdating&) = delete;

    private:
        COptionsPage& m_Page;
    };

    // The dependency rule of the page's stage when its switch is about to become enable: refuses
    // (false, after the page's message) enabling while the stage it needs is off, and switches off
    // the stage that needs this one before this one goes off. True without a rule.
    bool ApplyStageRule(bool enable);
    // Shows a message box through the document's prompt; IDOK without a document.
    int ShowMessage(const char* text, int type);

    // Brings the host's check box of this page's row in line with enabled (part of Refresh).
    void SyncStageCheck(bool enabled);

private:
    void Register(int id, QWidget* control, const QRect& rect);
    // Whether key is the shortcut of one of the main window's commands.
    bool IsWindowShortcut(const QKeyEvent& key) const;

    int32_t m_Section = 0;
    COptionsDocumentPointer m_Doc;
    bool m_Updating = false;
    QFont m_Font;
    CDialogUnits m_Units;
    QSize m_TemplateSize;
    std::map<int, QWidget*> m_Controls;
};
