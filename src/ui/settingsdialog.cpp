#include "ui/settingsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "app/settingsstore.h"

namespace {

// The mode box's entries, in the order of the texts the file holds.
const char *const kModeTexts[] = {"off", "fixed", "sun"};

QString nightText(const NightTexts &texts, NightKey which)
{
    return QString::fromStdString(texts[static_cast<std::size_t>(which)]);
}

}  // namespace

settings::settings(QWidget *parent, bool desktopNightLight, std::optional<bool> systemLoaderOn) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("settings"));
    resize(159, 118);
    setWindowTitle(QApplication::translate("settings", "settings"));

    // The boxes are 250 wide, wider than the dialog on purpose: the dialog is
    // only as wide as their texts need (159 where they fit), so its right
    // edge cuts empty box, never text.
#ifdef _WIN32
    windowsStartupBox = new QCheckBox(QStringLiteral("Start with Windows"), this);
#else
    windowsStartupBox = new QCheckBox(QStringLiteral("Start at login"), this);
#endif
    windowsStartupBox->setGeometry(10, 10, 250, 20);
    startupApplyBox = new QCheckBox(QStringLiteral("Apply profiles at startup"), this);
    startupApplyBox->setGeometry(10, 35, 250, 20);
    startupApplyBox->setToolTip(QStringLiteral("even if Lock profile(s) is disabled"));
    trayMinimizeBox = new QCheckBox(QStringLiteral("Minimize to tray"), this);
    trayMinimizeBox->setGeometry(10, 60, 250, 20);
    int listLabelTop = 90;
    if (systemLoaderOn) {
        // Windows' own name for it, so that users find it in both places.
        systemLoaderBox = new QCheckBox(QStringLiteral("Use Windows display calibration"), this);
        systemLoaderBox->setGeometry(10, 85, 250, 20);
        systemLoaderBox->setToolTip(QStringLiteral("Windows' own calibration loader: while it is on, it and the "
                                                   "lock fight over the ramp; turn it off while Gamvex holds your "
                                                   "monitors"));
        systemLoaderBox->setChecked(*systemLoaderOn);
        listLabelTop += 25;
    }
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    connect(saveButton, &QPushButton::clicked, this, &settings::saveClicked);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, &settings::cancelClicked);

    // The list of programs the lock gives way to, below the three boxes,
    // where the buttons were; the buttons move below it, as far apart as
    // before and as far from the bottom.
    pauseProgramsLabel = new QLabel(QStringLiteral("Pause the lock while these run"), this);
    const QSize labelText = pauseProgramsLabel->sizeHint();
    pauseProgramsLabel->setGeometry(10, listLabelTop, std::max(139, labelText.width()),
                                    std::max(20, labelText.height()));
    pauseProgramsEdit = new QPlainTextEdit(this);
    pauseProgramsEdit->setPlaceholderText(QStringLiteral("one program name per line,\ne.g. mpv or game.exe"));
    pauseProgramsEdit->setToolTip(QStringLiteral("While one of these programs runs, the lock neither restores "
                                                 "nor writes a ramp"));
    pauseProgramsEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    pauseProgramsEdit->setTabChangesFocus(true);
    // Four lines of text and the frame around them.
    const int editHeight = std::max(80, 4 * pauseProgramsEdit->fontMetrics().lineSpacing() +
                                            2 * pauseProgramsEdit->frameWidth() + 8);

    // Wide enough for every text; the small width where the texts fit.
    int textRight = pauseProgramsLabel->geometry().right();
    for (const QCheckBox *box : {windowsStartupBox, startupApplyBox, trayMinimizeBox, systemLoaderBox})
        if (box)
            textRight = std::max(textRight, box->x() + box->sizeHint().width() - 1);
    const int dialogWidth = std::max(159, textRight + 1 + 10);
    const int editTop = pauseProgramsLabel->geometry().bottom() + 1 + 4;
    pauseProgramsEdit->setGeometry(10, editTop, dialogWidth - 20, editHeight);

    // The night light's schedule. Every value is typed and
    // checked as a whole at Save, so a refusal names what is wrong.
    nightGroup = new QGroupBox(QStringLiteral("Night light"), this);
    auto *form = new QFormLayout(nightGroup);
    nightModeBox = new QComboBox(nightGroup);
    nightModeBox->addItems({QStringLiteral("Off"), QStringLiteral("Fixed times"), QStringLiteral("Sunset to sunrise")});
    const auto edit = [&](const QString &tip) {
        auto *line = new QLineEdit(nightGroup);
        line->setToolTip(tip);
        return line;
    };
    nightStartEdit = edit(QStringLiteral("Fixed times: the evening transition starts (H:MM, local time)"));
    nightEndEdit = edit(QStringLiteral("Fixed times: the morning transition starts (H:MM, local time)"));
    latitudeEdit = edit(QStringLiteral("Sunset to sunrise: degrees north (-90 to 90), e.g. 51.5"));
    longitudeEdit = edit(QStringLiteral("Sunset to sunrise: degrees east (-180 to 180), e.g. -0.13"));
    transitionEdit = edit(QStringLiteral("How long the change takes, in minutes (0 to ") +
                          QString::number(kLongestTransitionMinutes) + QLatin1Char(')'));
    nightTemperatureEdit = edit(QStringLiteral("In kelvin, 1000 to 25000 (lower is warmer)"));
    dayTemperatureEdit = edit(QStringLiteral("In kelvin, 1000 to 25000; 6500 shows the calibration alone"));
    form->addRow(QStringLiteral("When"), nightModeBox);
    form->addRow(QStringLiteral("Night from"), nightStartEdit);
    form->addRow(QStringLiteral("Day from"), nightEndEdit);
    form->addRow(QStringLiteral("Latitude"), latitudeEdit);
    form->addRow(QStringLiteral("Longitude"), longitudeEdit);
    form->addRow(QStringLiteral("Transition (min)"), transitionEdit);
    form->addRow(QStringLiteral("Night (K)"), nightTemperatureEdit);
    form->addRow(QStringLiteral("Day (K)"), dayTemperatureEdit);
    if (desktopNightLight) {
        auto *note = new QLabel(QStringLiteral("The desktop's own night light\ncomposes with the profiles."), nightGroup);
        form->addRow(note);
        for (QWidget *field : {static_cast<QWidget *>(nightModeBox), static_cast<QWidget *>(nightStartEdit),
                               static_cast<QWidget *>(nightEndEdit), static_cast<QWidget *>(latitudeEdit),
                               static_cast<QWidget *>(longitudeEdit), static_cast<QWidget *>(transitionEdit),
                               static_cast<QWidget *>(nightTemperatureEdit),
                               static_cast<QWidget *>(dayTemperatureEdit)})
            field->setEnabled(false);
    }
    const QSize nightSize = nightGroup->sizeHint();
    // The schedule goes between the three boxes and the list, which keeps
    // its place right above the buttons.
    const int wideWidth = std::max(dialogWidth, nightSize.width() + 20);
    const int groupTop = pauseProgramsLabel->y();
    nightGroup->setGeometry(10, groupTop, wideWidth - 20, nightSize.height());
    pauseProgramsLabel->move(10, groupTop + nightSize.height() + 10);
    const int listTop = pauseProgramsLabel->geometry().bottom() + 1 + 4;
    pauseProgramsEdit->setGeometry(10, listTop, wideWidth - 20, editHeight);
    const int buttonsTop = listTop + editHeight + 10;
    saveButton->setGeometry(10, buttonsTop, 60, 20);
    cancelButton->setGeometry(90, buttonsTop, 60, 20);
    resize(wideWidth, buttonsTop + 20 + 8);
    setFixedSize(width(), height());

    const StoredSettings file = loadSettingsFile();
    windowsStartupBox->setChecked(file.flag(SettingsFlag::WindowsStartup));
    startupApplyBox->setChecked(file.flag(SettingsFlag::StartupApply));
    trayMinimizeBox->setChecked(file.flag(SettingsFlag::TrayMinimize));
    QStringList programs;
    for (const std::string &program : file.pausePrograms)
        programs << QString::fromStdString(program);
    pauseProgramsEdit->setPlainText(programs.join(QLatin1Char('\n')));
    const NightTexts &night = file.nightTexts;
    const QString mode = nightText(night, NightKey::Mode).trimmed();
    for (int index = 0; index < static_cast<int>(std::size(kModeTexts)); ++index)
        if (mode == QLatin1String(kModeTexts[index]))
            nightModeBox->setCurrentIndex(index);
    nightStartEdit->setText(nightText(night, NightKey::Start));
    nightEndEdit->setText(nightText(night, NightKey::End));
    latitudeEdit->setText(nightText(night, NightKey::Latitude));
    longitudeEdit->setText(nightText(night, NightKey::Longitude));
    transitionEdit->setText(nightText(night, NightKey::TransitionMinutes));
    nightTemperatureEdit->setText(nightText(night, NightKey::NightTemperature));
    dayTemperatureEdit->setText(nightText(night, NightKey::DayTemperature));
}

std::optional<NightTexts> settings::nightTexts()
{
    if (!nightModeBox->isEnabled())
        return std::nullopt;
    NightTexts texts = defaultNightTexts();
    const auto set = [&](NightKey which, const QString &text) {
        texts[static_cast<std::size_t>(which)] = text.trimmed().toStdString();
    };
    set(NightKey::Mode, QLatin1String(kModeTexts[std::clamp(nightModeBox->currentIndex(), 0, 2)]));
    set(NightKey::Start, nightStartEdit->text());
    set(NightKey::End, nightEndEdit->text());
    set(NightKey::Latitude, latitudeEdit->text());
    set(NightKey::Longitude, longitudeEdit->text());
    set(NightKey::TransitionMinutes, transitionEdit->text());
    set(NightKey::NightTemperature, nightTemperatureEdit->text());
    set(NightKey::DayTemperature, dayTemperatureEdit->text());
    return texts;
}

void settings::saveClicked()
{
    // A value the night light cannot use is refused here, with the reason,
    // before anything is written.
    const std::optional<NightTexts> night = nightTexts();
    if (night) {
        const NightSettings read = nightSettingsFromTexts(*night);
        if (!read.problem.empty()) {
            warn(QStringLiteral("The night light cannot use this: ") + QString::fromStdString(read.problem) +
                 QLatin1Char('.'));
            return;
        }
    }
    const bool startAtLogon = windowsStartupBox->isChecked();
    QString error;
    if (!updateAutostartEntry(startAtLogon, &error)) {
        // Save is all or nothing: the flags and the list are not written, so the file
        // never claims a start at logon that is not registered, and the
        // dialog stays open for the user to uncheck the box or cancel.
        warn((startAtLogon ? QStringLiteral("Gamvex cannot be set to start at logon:\n")
                           : QStringLiteral("Gamvex's start at logon cannot be removed:\n")) +
             error);
        return;
    }
    const bool registeredBefore = loadFlag(SettingsFlag::WindowsStartup);
    SettingsChanges changes;
    changes.setFlag(SettingsFlag::WindowsStartup, startAtLogon);
    changes.setFlag(SettingsFlag::StartupApply, startupApplyBox->isChecked());
    changes.setFlag(SettingsFlag::TrayMinimize, trayMinimizeBox->isChecked());
    changes.setPausePrograms(programNames(pauseProgramsEdit->toPlainText().split(QLatin1Char('\n'))));
    // A new schedule takes over from the tray's switch at once.
    if (night)
        changes.setNightTexts(*night);
    if (!saveSettingsChanges(changes)) {
        // Nothing was saved: the start at logon goes back to what the file
        // still says, and the dialog stays open, as above.
        if (registeredBefore != startAtLogon)
            updateAutostartEntry(registeredBefore);
        warn(settingsNotSavedText());
        return;
    }
    if (systemLoaderBox)
        systemLoaderChoice_ = systemLoaderBox->isChecked();
    // The caller ignores the result; Save and Cancel both end with 0.
    done(0);
}

void settings::warn(const QString &text)
{
    // The text names files and carries the system's words: plain, never markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Gamvex"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void settings::cancelClicked()
{
    done(0);
}
