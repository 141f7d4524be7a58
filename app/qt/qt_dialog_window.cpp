#include "app/qt/qt_dialog_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "app/TR02UpdateDlg.h"
#include "app/dialog_layout.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "serial/port_diagnosis.h"
#include "serial/usb_adapter.h"

namespace {

// A port is shown with its device, and the USB serial adapter behind it
// where the system tells its driver and latency timer.
std::string PortToolTip(unsigned n) { return DescribePortDevice(ComDevicePath(n)); }

}  // namespace

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The number of "Com n" list entries, 0 for any other text.
unsigned ComEntryNumber(const std::string& text) {
    // The match is exact in case and blank: "Com 12" gives 12, "COM 12" gives 0. Digits are read
    // until another character follows or the number reaches 1000, so it cannot overflow.
    if (text.rfind("Com ", 0) != 0) return 0;
    unsigned n = 0;
    for (size_t i = 4; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000; ++i)
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
    return n;
}

// Swallows Escape and the close request of the box it is installed on.
class NoEscape : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The template's controls are small: a drop-down list of 50 units and a
// tick box of 8 were sized for the system of the template's maker. In the
// style here the list's arrow takes so much of the box that a nine-letter
// version ("TQ49M3.15") loses its last digit, and a tick's indicator is a
// pixel taller than its box. This style narrows the arrow and keeps the
// indicator inside its box, leaving every control at its template place.
class TemplateStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        QRect r = QProxyStyle::subControlRect(control, option, part, widget);
        if (control != CC_ComboBox) return r;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
        // What the arrow gives up; it keeps at least 10 pixels.
        const int spare = std::max(0, std::min(kArrowNarrower, arrow.width() - 10));
        const bool rightToLeft = option->direction == Qt::RightToLeft;
        if (part == SC_ComboBoxArrow) {
            if (rightToLeft) r.setRight(r.right() - spare);
            else r.setLeft(r.left() + spare);
        } else if (part == SC_ComboBoxEditField) {
            if (rightToLeft) r.setLeft(r.left() - spare);
            else r.setRight(r.right() + spare);
        }
        return r;
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (widget && qobject_cast<const QCheckBox*>(widget) && (metric == PM_IndicatorHeight || metric == PM_IndicatorWidth))
            return std::min(value, std::min(widget->height(), widget->width()));
        return value;
    }

private:
    static constexpr int kArrowNarrower = 8;
};

QString ColourCss(const Rgb& c) { return QString("rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b); }

}  // namespace

QIcon QtDialogWindow::AppIcon() {
    // Icon 128: a module front with a flash arrow, drawn so that no image file is needed.
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 40, 90), 1.5));
    p.setBrush(QColor(40, 90, 170));
    p.drawRoundedRect(QRectF(2.5, 4.5, 27, 23), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 40));
    const QPointF bolt[] = {{18, 7}, {10, 17}, {15, 17}, {13, 25}, {22, 14}, {17, 14}};
    p.drawPolygon(bolt, 6);
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

QtDialogWindow::QtDialogWindow(QWidget* parent) : QDialog(parent), m_templateStyle(std::make_unique<TemplateStyle>()) {
    setWindowTitle(kMainDialogCaption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());

    // "MS Sans Serif" 8 pt where it exists; otherwise DejaVu Sans at the same
    // 11 pixels, whose letters stand in the same proportion to its dialog units
    // (every text of the template fits its box).
    QFont font;
    font.setFamilies({"MS Sans Serif", "DejaVu Sans"});
    font.setPixelSize(11);
    setFont(font);
    const QFontMetrics fm(font);
    // Dialog base units as the window system defines them: the average width
    // of the 52 letters (rounded) and the character height.
    const int letters = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseUnitX = (letters / 26 + 1) / 2;
    m_baseUnitY = fm.height();

    BuildControls();
    setFixedSize(DuToPixelsX(kMainDialogWidthDu), DuToPixelsY(kMainDialogHeightDu));
}

QtDialogWindow::~QtDialogWindow() {
    // Override cursors form a stack that belongs to the whole application, so a wait cursor left
    // on it would outlive the window.
    if (m_waitCursor) QGuiApplication::restoreOverrideCursor();
}

void QtDialogWindow::BuildControls() {
    std::vector<QWidget*> groups;
    for (const ControlLayout& c : MainDialogLayout()) {
        const int id = c.id;
        QRect rect(DuToPixelsX(c.x), DuToPixelsY(c.y), DuToPixelsX(c.width), DuToPixelsY(c.height));
        QWidget* w = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(c.text, this);
            // Enter on a focused push button presses it, as in a dialog; Enter
            // anywhere else reaches the dialog's OnOK (keyPressEvent).
            b->setAutoDefault(true);
            b->setDefault(false);
            connect(b, &QPushButton::clicked, this, [this, id] { Deliver(id, ControlEvent::Clicked); });
            w = b;
            break;
        }
        case ControlKind::StaticText: {
            auto* l = new QLabel(this);
            // A box of two lines or more wraps its text; a one-line box keeps
            // its line whole even where the font runs a pixel wider.
            l->setWordWrap(rect.height() >= 2 * fontMetrics().height());
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            l->setTextFormat(Qt::PlainText);
            m_labels[id].text = c.text;
            w = l;
            break;
        }
        case ControlKind::Icon: {
            auto* l = new QLabel(this);
            l->setPixmap(AppIcon().pixmap(32, 32));
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            rect.setSize(QSize(32, 32));  // an icon control takes the icon's size
            w = l;
            break;
        }
        case ControlKind::GroupBox:
            w = new QGroupBox(c.text, this);
            // The frame runs through the middle of the title, as on a dialog.
            w->setStyleSheet(QString("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                     " left: %2px; padding: 0px 2px; }")
                                 .arg(fontMetrics().height() / 2)
                                 .arg(DuToPixelsX(2)));
            groups.push_back(w);
            break;
        case ControlKind::RadioButton: {
            auto* r = new QRadioButton(c.text, this);
            // The dialog decides which radio is checked (none, after a failure).
            r->setAutoExclusive(false);
            connect(r, &QRadioButton::clicked, this, [this, id] {
                for (int other = IDC_COM1; other <= IDC_COM4; ++other)
                    if (auto* o = As<QRadioButton>(other)) o->setChecked(other == id);
                Deliver(id, ControlEvent::Clicked);
            });
            w = r;
            break;
        }
        case ControlKind::CheckBox: {
            auto* b = new QCheckBox(c.text, this);
            b->setStyle(m_templateStyle.get());
            connect(b, &QCheckBox::clicked, this, [this, id] { Deliver(id, ControlEvent::Clicked); });
            w = b;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(c.text, this);
            if (c.style & STYLE_READONLY) e->setReadOnly(true);
            if (c.style & STYLE_CENTRED) e->setAlignment(Qt::AlignCenter);
            // Digits, and the dots between the parts of an address: the
            // dialog takes a dot as the step to the next address field.
            if (c.style & STYLE_DIGITS)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), e));
            if (!(c.style & STYLE_READONLY))
                connect(e, &QLineEdit::textChanged, this, [this, id] { Deliver(id, ControlEvent::EditChanged); });
            w = e;
            break;
        }
        case ControlKind::DropDownList: {
            auto* cb = new QComboBox(this);
            cb->setStyle(m_templateStyle.get());
            cb->setEditable(false);
            cb->setFocusPolicy(Qt::StrongFocus);
            // The template's height includes the open list; closed, the box is one line high.
            const int rows = std::max(1, (c.height - 12) / 8);
            cb->setMaxVisibleItems(rows);
            rect.setHeight(cb->sizeHint().height());
            connect(cb, &QComboBox::activated, this, [this, id, cb](int index) {
                const QVariant tip = cb->itemData(index, Qt::ToolTipRole);
                cb->setToolTip(tip.isValid() ? tip.toString() : QString());
                Deliver(id, ControlEvent::SelectionChanged);
            });
            cb->installEventFilter(this);
            w = cb;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* p = new QProgressBar(this);
            p->setRange(0, 100);
            p->setValue(0);
            p->setTextVisible(false);
            w = p;
            break;
        }
        }
        w->setProperty("controlId", id);
        w->setObjectName(QString("control%1").arg(id));
        w->setGeometry(rect);
        w->setEnabled(!c.disabled);
        w->setVisible(!c.hidden);
        m_controls[id] = w;
        if (c.kind == ControlKind::StaticText) ShowLabelText(id);
    }
    // Group boxes lie beneath the controls they frame, so that clicks reach those.
    for (QWidget* g : groups) g->lower();
    // A port is shown to the user with its device.
    for (int n = 1; n <= 4; ++n) ControlWidget(IDC_COM1 + n - 1)->setToolTip(Q(PortToolTip(static_cast<unsigned>(n))));
}

template <typename W>
W* QtDialogWindow::As(int id) const {
    // Gives null for an unknown number and for a widget of another class, which turns an operation
    // on the wrong kind of control into a no-op. A base class matches too: QAbstractButton finds
    // push buttons, radio buttons and check boxes.
    return qobject_cast<W*>(ControlWidget(id));
}

QWidget* QtDialogWindow::ControlWidget(int id) const {
    // Uses find because operator[] would add an empty entry for an unknown number.
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void QtDialogWindow::DoModal(CTR02UpdateDlg& dlg) {
    Attach(&dlg);
    for (int n = 1; n <= 4; ++n) ControlWidget(IDC_COM1 + n - 1)->setToolTip(Q(PortToolTip(static_cast<unsigned>(n))));
    dlg.OnInitDialog();
    ShowPortCauses();
    exec();
    Attach(nullptr);
}

void QtDialogWindow::Deliver(int id, ControlEvent event) {
    // Without an attached dialog, changes to the controls are dropped silently.
    if (m_dlg) m_dlg->OnControlEvent(id, event);
}

// ---- Keys, closing, About -----------------------------------------------------

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter are taken here before QDialog can give them its own meaning of reject and
    // default button.
    switch (event->key()) {
    case Qt::Key_Escape:
        OnEscapeKey();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_dlg) m_dlg->OnOK();
        return;
    case Qt::Key_F1:
        RequestAbout();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void QtDialogWindow::OnEscapeKey() {
    // Set even while a workflow runs: the workflow collects it through EscapePressed, since
    // OnCancel is not called then.
    m_escapePressed = true;
    if (m_dlg && !m_dlg->IsBusy()) m_dlg->OnCancel();
}

void QtDialogWindow::EndBySignal() {
    if (!m_dlg) {
        QCoreApplication::quit();
        return;
    }
    m_dlg->OnEndingSignal();
    for (QDialog* box : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (box->isVisible()) box->done(QDialog::Rejected);
    }
}

void QtDialogWindow::reject() {
    // Every way Qt has of cancelling a dialog goes through the dialog's OnCancel.
    if (m_ending) {
        // After EndDialog the decision has been made, so Qt may cancel without asking OnCancel
        // again.
        QDialog::reject();
        return;
    }
    if (m_dlg) m_dlg->OnCancel();
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
    if (m_ending || !m_dlg) {
        QDialog::closeEvent(event);
        return;
    }
    // Keeps the window open for now; if OnCancel agrees, it closes through EndDialog.
    event->ignore();
    m_dlg->OnCancel();  // refused while a workflow runs; otherwise ends the dialog
}

void QtDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_pendingFocus) {
        const int id = m_pendingFocus;
        // Cleared first, so that a later show does not move the focus again; 0 stands for no
        // request.
        m_pendingFocus = 0;
        // The zero timer puts this behind the event in progress, so the requested control gets the
        // focus after Qt has finished showing the window.
        QTimer::singleShot(0, this, [this, id] {
            if (QWidget* w = ControlWidget(id)) w->setFocus(Qt::OtherFocusReason);
        });
    }
}

void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(kAboutMenuText);
    // Only displays the key in the menu. The action goes away with the menu, so F1 itself is
    // handled in keyPressEvent.
    about->setShortcut(QKeySequence(Qt::Key_F1));
    // A menu closed without a choice returns null and opens nothing.
    if (menu.exec(event->globalPos()) == about) RequestAbout();
}

void QtDialogWindow::RequestAbout() {
    if (m_dlg) m_dlg->OnSysCommand(IDM_ABOUTBOX);
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        const QVariant id = watched->property("controlId");
        // Only drop-down lists have this filter installed, so FocusGained comes from no other kind
        // of control.
        if (id.isValid()) Deliver(id.toInt(), ControlEvent::FocusGained);
    }
    // The event is observed, not consumed: the list still has to handle its focus itself.
    return QDialog::eventFilter(watched, event);
}

void QtDialogWindow::EndDialog() {
    // Set before the timer runs, so that a close arriving in between no longer calls OnCancel.
    m_ending = true;
    // Leaves the event loop once the handler that asked has returned.
    QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

// ---- Control operations ---------------------------------------------------------

void QtDialogWindow::EnableControl(int id, bool enable) {
    if (QWidget* w = ControlWidget(id)) w->setEnabled(enable);
}

bool QtDialogWindow::IsControlEnabled(int id) const {
    QWidget* w = ControlWidget(id);
    return w && w->isEnabled();
}

void QtDialogWindow::ShowControl(int id, bool show) {
    if (QWidget* w = ControlWidget(id)) w->setVisible(show);
}

bool QtDialogWindow::IsControlVisible(int id) const {
    // The control's own state, also while the window itself is not shown.
    QWidget* w = ControlWidget(id);
    return w && !w->isHidden();
}

void QtDialogWindow::SetCheck(int id, bool checked) {
    // Does not raise a Clicked event, so the logic can set states freely.
    if (auto* b = As<QAbstractButton>(id)) b->setChecked(checked);
}

bool QtDialogWindow::GetCheck(int id) const {
    auto* b = As<QAbstractButton>(id);
    return b && b->isChecked();
}

void QtDialogWindow::ShowLabelText(int id) {
    auto* l = As<QLabel>(id);
    const LabelText& t = m_labels[id];
    if (!l) return;
    if (t.background) {
        l->setTextFormat(Qt::RichText);
        l->setText(QString("<span style=\"background-color:%1\">%2</span>")
                       .arg(ColourCss(*t.background), ShownLabelText(l, t.text).toHtmlEscaped()));
    } else {
        l->setTextFormat(Qt::PlainText);
        l->setText(ShownLabelText(l, t.text));
    }
}

QString QtDialogWindow::ShownLabelText(QLabel* label, const std::string& text) const {
    QString full = Q(text);
    if (label->wordWrap()) {
        label->setToolTip(QString());
        return full;
    }
    // Spaces at the end take room but show nothing.
    QString visible = full;
    while (visible.endsWith(' ')) visible.chop(1);
    const QFontMetrics fm(label->font());
    if (fm.horizontalAdvance(visible) <= label->width()) {
        label->setToolTip(QString());
        return full;
    }
    // Too long for its line: the middle gives way, so both the port and
    // what happened to it ("... went away") stay readable; the whole text
    // is in the tooltip.
    label->setToolTip(full);
    return fm.elidedText(visible, Qt::ElideMiddle, label->width());
}

void QtDialogWindow::SetText(int id, const std::string& text) {
    QWidget* w = ControlWidget(id);
    if (!w) return;
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // The icon is a QLabel too but has no text entry, and skipping it keeps its picture from
        // being replaced by text.
        if (m_labels.count(id)) {
            m_labels[id].text = text;
            ShowLabelText(id);
        }
        (void)l;
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->text() != Q(text)) e->setText(Q(text));  // an unchanged text is not set again
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(Q(text));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(Q(text));
    }
}

std::string QtDialogWindow::GetText(int id) const {
    QWidget* w = ControlWidget(id);
    if (!w) return {};
    if (qobject_cast<QLabel*>(w)) {
        auto it = m_labels.find(id);
        // Returns the stored text, never the markup that a coloured label holds.
        return it == m_labels.end() ? std::string() : it->second.text;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    // Gives an empty text when no entry is selected.
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
    return {};
}

void QtDialogWindow::ResetList(int id) {
    if (auto* c = As<QComboBox>(id)) c->clear();
}

void QtDialogWindow::ShowPortCauses() {
    auto cause = [](unsigned n) {
        const ComPortDiagnosis d = DiagnoseComPort(n);
        return d.condition == ComPortCondition::Free ? std::string("could not be opened or configured") : d.text;
    };
    for (unsigned n = 1; n <= 4; ++n) {
        QWidget* radio = ControlWidget(IDC_COM1 + static_cast<int>(n) - 1);
        if (!radio) continue;
        std::string tip = PortToolTip(n);
        if (!radio->isEnabled()) tip += (tip.empty() ? "" : ": ") + cause(n);
        radio->setToolTip(Q(tip));
    }
    auto* list = As<QComboBox>(IDC_COM_PORT);
    if (!list) return;
    std::string tip;
    for (unsigned n : ComNumbersToProbe()) {
        bool offered = false;
        for (int i = 0; i < list->count(); ++i) offered |= ComEntryNumber(list->itemText(i).toStdString()) == n;
        if (offered) continue;
        const ComPortDiagnosis d = DiagnoseComPort(n);
        // Absent default devices are the normal case and would bury the rest.
        if (d.condition == ComPortCondition::Missing || d.condition == ComPortCondition::NotMapped) continue;
        tip += (tip.empty() ? "Not offered:\n" : "\n") + ("COM " + std::to_string(n) + " (" + d.path + "): ") +
               cause(n);
    }
    list->setToolTip(Q(tip));
}

int QtDialogWindow::AddListEntry(int id, const std::string& text) {
    auto* c = As<QComboBox>(id);
    if (!c) return -1;
    const QSignalBlocker block(c);
    c->addItem(Q(text));
    const int index = c->count() - 1;
    // Adding an entry selects nothing.
    if (c->count() == 1) c->setCurrentIndex(-1);
    if (id == IDC_COM_PORT) {
        if (const unsigned n = ComEntryNumber(text))
            c->setItemData(index, Q(PortToolTip(n)), Qt::ToolTipRole);
    }
    return index;
}

void QtDialogWindow::DeleteListEntry(int id, int index) {
    auto* c = As<QComboBox>(id);
    if (!c || index < 0 || index >= c->count()) return;
    const QSignalBlocker block(c);
    // Asked before the removal, because Qt then moves the selection to a neighbouring entry.
    const bool wasSelected = c->currentIndex() == index;
    c->removeItem(index);
    // Deleting the selected entry leaves none selected.
    if (wasSelected) c->setCurrentIndex(-1);
}

int QtDialogWindow::ListCount(int id) const {
    auto* c = As<QComboBox>(id);
    return c ? c->count() : 0;
}

std::string QtDialogWindow::ListEntry(int id, int index) const {
    auto* c = As<QComboBox>(id);
    if (!c || index < 0 || index >= c->count()) return {};
    return c->itemText(index).toStdString();
}

void QtDialogWindow::SetListSelection(int id, int index) {
    auto* c = As<QComboBox>(id);
    if (!c) return;
    const QSignalBlocker block(c);
    // An index outside the list clears the selection instead of being passed on.
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
    // Repeats the tip handling of the activated handler, which does not run for a selection made
    // in code.
    const QVariant tip = c->currentIndex() >= 0 ? c->itemData(c->currentIndex(), Qt::ToolTipRole) : QVariant();
    c->setToolTip(tip.isValid() ? tip.toString() : QString());
}

int QtDialogWindow::GetListSelection(int id) const {
    auto* c = As<QComboBox>(id);
    return c ? c->currentIndex() : -1;
}

void QtDialogWindow::SetProgressRange(int id, int lower, int upper) {
    if (auto* p = As<QProgressBar>(id)) p->setRange(lower, upper);
}

void QtDialogWindow::SetProgressPos(int id, int pos) {
    // Qt ignores a value outside the range, so the range has to be set first.
    if (auto* p = As<QProgressBar>(id)) p->setValue(pos);
}

void QtDialogWindow::SetProgressText(int id, const std::string& text) {
    auto* p = As<QProgressBar>(id);
    if (!p) return;
    // The bar shows no percentage of its own: only the time left, when known.
    p->setFormat(QString::fromStdString(text));
    p->setTextVisible(!text.empty());
}

int QtDialogWindow::GetProgressPos(int id) const {
    auto* p = As<QProgressBar>(id);
    return p ? p->value() : 0;
}

void QtDialogWindow::SetTextBackground(int id, std::optional<Rgb> colour) {
    // Works for static texts only, as the others have no entry here. An empty colour brings back
    // the plain text.
    auto it = m_labels.find(id);
    if (it == m_labels.end()) return;
    it->second.background = colour;
    ShowLabelText(id);
}

void QtDialogWindow::SetFocus(int id) {
    QWidget* w = ControlWidget(id);
    if (!w) return;
    if (isVisible()) {
        w->setFocus(Qt::OtherFocusReason);
        // As a dialog gives an edit the focus: its whole text selected, so
        // typing replaces it.
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    } else {
        m_pendingFocus = id;
    }  // given when the window appears
}

void QtDialogWindow::GetWindowSize(int& width, int& height) const {
    width = this->width();
    height = this->height();
}

// Sizes are in pixels, and the window stays fixed at the new size, so the user cannot resize it.
void QtDialogWindow::SetWindowSize(int width, int height) { setFixedSize(width, height); }

BoxAnswer QtDialogWindow::MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                     BoxButtons buttons) {
    // The program ends on a signal: nobody is there to close a box.
    if (m_dlg && m_dlg->IsEnding()) return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
    QMessageBox box(this);
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case BoxIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case BoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case BoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
    case BoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    // A Yes/No box has no Cancel: Escape and the close box answer nothing
    // (only the buttons do), as with the system's own boxes. Escape must not
    // answer "update another" with the No that ends the program.
    NoEscape noEscape;
    if (buttons == BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.installEventFilter(&noEscape);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int result = box.exec();
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

void QtDialogWindow::SetCursor(CursorShape shape) {
    // The flag keeps set and restore in pairs: a second Wait adds nothing to the cursor stack, and
    // Arrow without a Wait before it removes nothing.
    if (shape == CursorShape::Wait && !m_waitCursor) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    } else if (shape == CursorShape::Arrow && m_waitCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
}

// Paints at once instead of queueing an event, so progress shows while a handler keeps the event
// loop waiting.
void QtDialogWindow::Repaint() { repaint(); }

void QtDialogWindow::Beep() { QApplication::beep(); }

void QtDialogWindow::ShowAboutBox() {
    // Built from its template like the main dialog; OK, Enter or Escape close it.
    QDialog box(this);
    box.setObjectName("aboutBox");
    box.setWindowTitle(kAboutDialogCaption);
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    // The template's units were measured with this font, so another one would no longer fit the
    // boxes.
    box.setFont(font());
    for (const ControlLayout& c : AboutDialogLayout()) {
        const QRect rect(DuToPixelsX(c.x), DuToPixelsY(c.y), DuToPixelsX(c.width), DuToPixelsY(c.height));
        switch (c.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(&box);
            icon->setPixmap(AppIcon().pixmap(32, 32));
            // As in the main dialog, the template gives only the icon's place, and its size is the
            // picture's 32 pixels.
            icon->setGeometry(QRect(rect.topLeft(), QSize(32, 32)));
            break;
        }
        case ControlKind::PushButton: {
            auto* ok = new QPushButton(c.text, &box);
            ok->setObjectName("aboutOk");
            ok->setDefault(true);
            ok->setGeometry(rect);
            connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
            break;
        }
        default: {
            // The texts are shown as written: no "&" prefix, one line each.
            auto* text = new QLabel(&box);
            text->setTextFormat(Qt::PlainText);
            text->setText(c.text);
            text->setGeometry(rect);
            break;
        }
        }
    }
    box.setFixedSize(DuToPixelsX(kAboutDialogWidthDu), DuToPixelsY(kAboutDialogHeightDu));
    // Returns only when the box is closed; its controls are its children and go with it.
    box.exec();
}

// ---- Hooks ------------------------------------------------------------------------

void QtDialogWindow::DispatchPendingMessages() {
    // Restarted before the events run, so EscapePressed counts its 100 ms from the start of a
    // pump.
    m_sincePump.start();
    // User input is included, so handlers can be entered while a workflow is still running below
    // this call.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtDialogWindow::EscapePressed() {
    if (m_dlg && m_dlg->IsEnding()) return true;
    // Qt knows of a key only once its event has been dispatched; a pause that
    // samples Escape without pumping would never see it. Pump then, at most
    // every 100 ms (the running handler is busy, so nothing can close the port).
    if (!m_escapePressed && (!m_sincePump.isValid() || m_sincePump.elapsed() >= 100)) DispatchPendingMessages();
    const bool pressed = m_escapePressed;
    m_escapePressed = false;
    return pressed;
}
