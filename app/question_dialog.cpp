/*
 * Asks a yes/no question with two optional check boxes. Both buttons and reject() end in Answer(),
 * which closes the dialog with the answer's number. SetCheck() has to be called before the dialog
 * is answered, and its targets must live until then, because Yes writes through the stored
 * pointers.
 */
#include "question_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_strings.h"

namespace {
constexpr int kCheckControls[2] = {1054, 1055};
constexpr int kMessageControl = 1056;
}  // namespace

CQuestionDlg::CQuestionDlg(const QString& message, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CQuestionDlg"));
    setWindowTitle(AppTitle());
    message_ = new QLabel(message, this);
    message_->setObjectName(QStringLiteral("control%1").arg(kMessageControl));
    // Plain text shows markup characters literally, so the lines measured below are the lines
    // displayed.
    message_->setTextFormat(Qt::PlainText);
    // As wide as the widest line, plus one average character.
    int widest = 0;
    for (const QString& line : message.split(QLatin1Char('\n')))
        widest = std::max(widest, message_->fontMetrics().horizontalAdvance(line));
    message_->setMinimumWidth(widest + message_->fontMetrics().averageCharWidth());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    for (int i = 0; i < 2; ++i) {
        checks_[i] = new QCheckBox(this);
        checks_[i]->setObjectName(QStringLiteral("control%1").arg(kCheckControls[i]));
        // A hidden box takes no room in the layout; SetCheck() shows it once it has a target.
        checks_[i]->hide();
        layout->addWidget(checks_[i]);
    }
    yes_ = new QPushButton(Str(str::kQuestionYes), this);
    yes_->setObjectName(QStringLiteral("control1"));
    yes_->setDefault(true);
    no_ = new QPushButton(Str(str::kQuestionNo), this);
    no_->setObjectName(QStringLiteral("control2"));
    connect(yes_, &QPushButton::clicked, this, [this] { Answer(kYes); });
    connect(no_, &QPushButton::clicked, this, [this] { Answer(kNo); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    buttons->addStretch(1);
    layout->addSpacing(message_->fontMetrics().height() / 2);
    layout->addLayout(buttons);
    // Ties the dialog to its size hint, so it resizes when a check box appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CQuestionDlg::SetCheck(int which, const QString& text, bool* target) {
    if (which < 0 || which > 1) return;
    targets_[which] = target;
    checks_[which]->setText(text);
    checks_[which]->setVisible(target != nullptr);
    if (target) checks_[which]->setChecked(*target);
}

// Without this override the dialog would end with QDialog::Rejected, 0, which is neither kYes nor
// kNo.
void CQuestionDlg::reject() {
    Answer(kNo);
}

void CQuestionDlg::Answer(int answer) {
    if (answer == kYes)
        for (int i = 0; i < 2; ++i)
            if (targets_[i]) *targets_[i] = checks_[i]->isChecked();
    done(answer);
}
