#pragma once

#include <QDialog>

#include <optional>

#include "settings/nightsettings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The small modal options dialog. The class keeps the name the meta-object
// system reports for it, "settings".
class settings : public QDialog {
    Q_OBJECT
public:
    // `desktopNightLight`: the desktop applies the profiles and composes its
    // own night light with them; Gamvex's schedule is shown off and disabled.
    // `systemLoaderOn`: where the system has a calibration loader of its
    // own (Windows' "Use Windows display calibration"), whether it is on; a
    // box shows it for the user to switch.
    explicit settings(QWidget *parent = nullptr, bool desktopNightLight = false,
                      std::optional<bool> systemLoaderOn = std::nullopt);

    // After Save: the loader's box as the user left it; nothing after Cancel
    // or where there is no box. The caller switches the loader.
    std::optional<bool> systemLoaderChoice() const { return systemLoaderChoice_; }

private slots:
    void saveClicked();
    void cancelClicked();

private:
    void warn(const QString &text);
    // The night light's fields as the file's texts; nothing when disabled.
    std::optional<NightTexts> nightTexts();

    QCheckBox *windowsStartupBox = nullptr;
    QCheckBox *startupApplyBox = nullptr;
    QCheckBox *trayMinimizeBox = nullptr;
    QCheckBox *systemLoaderBox = nullptr;
    std::optional<bool> systemLoaderChoice_;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QLabel *pauseProgramsLabel = nullptr;
    QPlainTextEdit *pauseProgramsEdit = nullptr;
    QGroupBox *nightGroup = nullptr;
    QComboBox *nightModeBox = nullptr;
    QLineEdit *nightStartEdit = nullptr;
    QLineEdit *nightEndEdit = nullptr;
    QLineEdit *latitudeEdit = nullptr;
    QLineEdit *longitudeEdit = nullptr;
    QLineEdit *transitionEdit = nullptr;
    QLineEdit *nightTemperatureEdit = nullptr;
    QLineEdit *dayTemperatureEdit = nullptr;
};
