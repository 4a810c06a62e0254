/*
 * Builds and sets widgets that show text literally: labels and message boxes get the plain-text
 * format, and window captions have the modified mark escaped by doubling, which is undone when
 * read back.
 */
#include "Platform/PlainText.h"

#include <QLabel>
#include <QWidget>

namespace {
const QString ModifiedMark = QStringLiteral("[*]");
const QString ShownMark = QStringLiteral("[*][*]"); // Qt shows a doubled mark as one, literally
} // namespace

QLabel* NewPlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    MakePlain(label);
    label->setText(text);
    return label;
}

void MakePlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
}

void SetPlainWindowTitle(QWidget* window, const QString& title)
{
    QString caption = title;
    // Example: "a[*]b" becomes "a[*][*]b", which Qt shows as "a[*]b" instead of hiding the mark.
    caption.replace(ModifiedMark, ShownMark);
    window->setWindowTitle(caption);
}

QString PlainWindowTitle(const QWidget* window)
{
    QString title = window->windowTitle();
    // Reverses SetPlainWindowTitle's doubling, so the round trip gives back the title first set.
    title.replace(ShownMark, ModifiedMark);
    return title;
}

QMessageBox::StandardButton ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                             const QString& text)
{
    QMessageBox box(icon, QString(), QString(), QMessageBox::Ok, parent);
    SetPlainWindowTitle(&box, caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    return QMessageBox::StandardButton(box.exec());
}
