#pragma once
// Text the program did not write itself (the server's, Vesk.ini's, file names, error
// messages) is shown as the characters it is. Qt would read text that looks like markup as
// markup in a label or a message box, loading any picture it names (a file of the user's, or
// /dev/zero until memory runs out), and would take "[*]" out of a window caption as the place
// of its modified mark. Every such widget of the program is made here, or set through here.

#include <QMessageBox>
#include <QString>

class QLabel;
class QWidget;

// A label that shows its text as plain text, whatever it is given later.
QLabel* NewPlainLabel(const QString& text, QWidget* parent);
void MakePlain(QLabel* label);

// Sets the caption so that it shows exactly title.
void SetPlainWindowTitle(QWidget* window, const QString& title);
// The caption as it shows, as set by SetPlainWindowTitle.
QString PlainWindowTitle(const QWidget* window);

// A modal message box showing caption and text as written; returns the button pressed.
QMessageBox::StandardButton ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                             const QString& text);
