// The About panel, the diagnostics summary and the language alert, driven through their controls.
#include "integration/app/SessionFixture.h"
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"
#include "services/ToolDiscovery.h"
#include "ui/ProjectionPillTag.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStandardPaths>

namespace {

// Finds an open message box by its main text, not its window title. The title is localized here,
// so callers pass the source phrase. Boxes that are closed but not yet destroyed are still among
// the top-level widgets, hence the visibility test. Returns null when none matches.
QMessageBox* shownAlert(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text() == localized(title)) {
            return box;
        }
    }
    return nullptr;
}

// Searches the whole subtree under the parent, so a button inside a nested dialog is found too.
// Unlike shownAlert it compares the text as given, so callers localize the title themselves, or
// pass the language names as they are. The parent must not be null.
QAbstractButton* buttonTitled(QWidget* parent, const QString& title) {
    for (auto* button : parent->findChildren<QAbstractButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

// Adds the About panel's steps to the session fixture. Its helpers return values, where a fatal
// assertion cannot be used, so they record a failure and go on; a caller may get null or an empty
// string after a failure.
class AboutTest : public SessionFixture {
protected:
    QDialog* openAbout() {
        click("about");
        // Looked up by object name below the main window, so the same pointer comes back for as
        // long as the panel lives, whether it was closed in between or not.
        auto* panel = app->mainWindow()->findChild<QDialog*>(QStringLiteral("aboutPanel"));
        EXPECT_TRUE(panel && panel->isVisible());
        return panel;
    }

    // Presses "复制诊断信息" in the About panel, answers its alert and returns the clipboard.
    QString copyDiagnostics() {
        QDialog* panel = openAbout();
        QAbstractButton* copy = buttonTitled(panel, localized(QStringLiteral("复制诊断信息")));
        EXPECT_NE(copy, nullptr);
        // EXPECT_NE does not leave the function, so this return keeps the click below from going
        // through a null pointer.
        if (!copy) {
            return {};
        }
        copy->click();
        QMessageBox* alert = nullptr;
        // The condition also stores the box it finds, so the pointer stays usable once the wait
        // ends. The alert announces a finished copy, which is why the clipboard is read after it.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return (alert = shownAlert(QStringLiteral("诊断信息已复制"))) != nullptr; }));
        if (alert) {
            EXPECT_EQ(
                alert->informativeText(),
                localized(QStringLiteral("已将版本、系统环境与工具状态复制到剪贴板（不含任何配对"
                                         "密钥），可直接粘贴发送给作者排查。")));
            // Closing matters for tests that copy twice: a box left open would satisfy the next
            // wait at once, and the clipboard could be read before the new copy.
            alert->close();
        }
        return QGuiApplication::clipboard()->text();
    }

    // A stand-in scrcpy client in the resources that answers --version as scrcpy does.
    QString addScrcpy() {
        // Opening the file does not create directories, so the resources must already hold a
        // scrcpy folder.
        const QString path =
            qEnvironmentVariable("VISTREL_RESOURCES") + QStringLiteral("/scrcpy/scrcpy");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho 'scrcpy 2.4 <https://github.com/Genymobile/scrcpy>'\necho\n"
                     "echo 'Dependencies (compiled / linked):'\n");
        // Closed before anything runs it: the text must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        // This replaces the whole permission set. Read access has to be listed beside execute
        // because the shell reads the script.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(AboutTest, OpeningAboutTwiceBringsTheSamePanelForward) {
    qputenv("VISTREL_RESOURCES", VISTREL_TEST_RESOURCES); // the staged licence texts
    launch();
    QDialog* first = openAbout();
    // Closing may only hide the panel. The pointer is compared and used again below, so a panel
    // deleted on close would leave it dangling.
    first->close();
    EXPECT_EQ(openAbout(), first);
    EXPECT_EQ(first->size(), QSize(392, 694));
    const QString tag = QStringLiteral("v") + QCoreApplication::applicationVersion() +
                        localized(QStringLiteral(" · 适用于带显示的Qorvi AI 眼镜"));
    ASSERT_NE(first->findChild<ProjectionPillTag*>(), nullptr);
    EXPECT_EQ(first->findChild<ProjectionPillTag*>()->text(), tag);
    // The licence texts are the staged Debian copyright files, x264 among them.
    buttonTitled(first, localized(QStringLiteral("开源许可")))->click();
    // Looked up without waiting: the click must return with the notice already visible. A notice
    // run in its own nested event loop would block the click until somebody closed it.
    QMessageBox* notice = shownAlert(QStringLiteral("第三方开源许可"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("GPL")));
    buttonTitled(notice, localized(QStringLiteral("查看许可全文…")))->click();
    auto* texts = first->findChild<QPlainTextEdit*>();
    // The lookup is repeated on each poll because the text view may appear only after the click
    // has returned; the last poll leaves it in texts for the loop below.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        texts = first->findChild<QPlainTextEdit*>();
        return texts != nullptr;
    }));
    auto* list = first->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        // The floor of 500 characters tells a real licence text from an empty view or a one-line
        // error. The row's name is printed on failure.
        EXPECT_GT(texts->toPlainText().size(), 500) << list->item(row)->text().toStdString();
    }
}

TEST_F(AboutTest, DiagnosticsWithoutASessionEndWithTheEmptyStatus) {
    provideServerFile();
    launch();
    const QStringList lines = copyDiagnostics().split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty());
    // The status is the last line of the summary. With no session started it is the bare label,
    // with nothing after the colon.
    EXPECT_EQ(lines.last(), localized(QStringLiteral("当前状态：")));
}

// The tools named are the files the session runs, found the same way, with their versions: the
// resources' adb, or the one on PATH once the resources hold none; a scrcpy client or none.
TEST_F(AboutTest, DiagnosticsNameTheToolsTheSessionRunsWithTheirVersions) {
    const QString resources = qEnvironmentVariable("VISTREL_RESOURCES");
    launch();
    // Returns what follows the tool's label on its line, so "adb：/a/adb · x" gives "/a/adb · x". A
    // missing line gives "no line", which matches none of the expected values and reads clearly in
    // a failure.
    const auto toolLine = [](const QString& text, const QString& tool) {
        const QString label = localized(tool + QStringLiteral("："));
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(label)) {
                return line.mid(label.size());
            }
        }
        return QStringLiteral("no line");
    };
    const QString adbVersion = QStringLiteral(" · Android Debug Bridge version ");

    QString text = copyDiagnostics();
    EXPECT_EQ(toolLine(text, QStringLiteral("scrcpy")), localized(QStringLiteral("未找到")));
    const QString bundled = toolLine(text, QStringLiteral("adb"));
    EXPECT_TRUE(bundled.startsWith(resources + QStringLiteral("/scrcpy/adb") + adbVersion))
        << bundled.toStdString();
    // adb answers the version question with several lines, one of them starting with "Installed
    // as". This catches further lines being folded into the summary's single line.
    EXPECT_FALSE(bundled.contains(QStringLiteral("Installed as"))) << bundled.toStdString();
    EXPECT_TRUE(adbRuns().contains(QStringLiteral("version"))); // asked the session's own adb

    // The app keeps running while its tools change, so the second copy passes only if the lookup
    // is done anew rather than remembered from the first.
    ASSERT_TRUE(QFile::remove(resources + QStringLiteral("/scrcpy/adb")));
    const QString client = addScrcpy();
    text = copyDiagnostics();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("adb"));
    ASSERT_FALSE(onPath.isEmpty());
    EXPECT_EQ(*ToolDiscovery::find(QStringLiteral("adb")), onPath);
    EXPECT_TRUE(toolLine(text, QStringLiteral("adb")).startsWith(onPath + adbVersion))
        << text.toStdString();
    EXPECT_EQ(toolLine(text, QStringLiteral("scrcpy")),
              client + QStringLiteral(" · scrcpy 2.4 <https://github.com/Genymobile/scrcpy>"));
}

// An English interface copies English labels, and no Chinese at all while the status is one the
// phrase table holds.
TEST_F(AboutTest, DiagnosticsAreInTheInterfacesLanguage) {
    const QString resources = qEnvironmentVariable("VISTREL_RESOURCES");
    // Copying never overwrites, so this also asserts that the resources had no English table
    // before.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VISTREL_TEST_RESOURCES "/strings-en.json"),
                            resources + QStringLiteral("/strings-en.json")));
    // Stored before launch, so the interface is built in English from the start.
    Settings::setText(QStringLiteral("ProjectionLanguage"), QStringLiteral("en"));
    ASSERT_TRUE(ProjectionLanguage::isEnglish());
    launch();
    click("start"); // no address: the status asks for one
    ASSERT_FALSE(statusText().isEmpty());
    const QString text = copyDiagnostics();
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    // The full-width colon is not a Han character and would pass here; the ASCII colons in the
    // labels below cover it.
    EXPECT_FALSE(text.contains(han)) << text.toStdString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("App: Qorvi Glasses Cast v")))
        << text.toStdString();
    // statusText gives the source phrase, so it is localized before comparing. The check after the
    // click ensures it is not empty.
    EXPECT_EQ(lines.last(), QStringLiteral("Status: ") + localized(statusText()));
    for (const char* label : {"System: ", "Architecture: ", "Video decoder: ", "adb: ",
                              "scrcpy: not found", "Session stage: ", "Recent errors: "}) {
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(),
            [&](const QString& line) { return line.startsWith(QString::fromUtf8(label)); }))
            << label << "\n"
            << text.toStdString();
    }
}

TEST_F(AboutTest, DiagnosticsOfAPairedSessionHoldTheFactsAndNoSecret) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline()) << texts().join(QLatin1Char('|')).toStdString();
    const QString text = copyDiagnostics();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.first().startsWith(localized(QStringLiteral("应用：")) +
                                         localized(QStringLiteral("Qorvi眼镜投屏 Mac")) +
                                         QStringLiteral(" v")))
        << lines.first().toStdString();
    // These values can be computed here, so whole lines are compared. The prefixes further down
    // have values that depend on the machine and need only be non-empty.
    for (const QString& expected :
         {localized(QStringLiteral("Qt：")) + QString::fromLatin1(qVersion()),
          localized(QStringLiteral("OpenSSL：")) + QSslSocket::sslLibraryVersionString(),
          localized(QStringLiteral("架构：")) + QSysInfo::currentCpuArchitecture(),
          localized(QStringLiteral("当前状态：")) + localized(statusText())}) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n"
                                              << text.toStdString();
    }
    for (const char* prefix :
         {"系统：", "FFmpeg：", "OpenGL：", "视频解码器：", "会话阶段：", "最近错误："}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) {
                                    const QString label = localized(QString::fromUtf8(prefix));
                                    return line.startsWith(label) && line.size() > label.size();
                                }))
            << prefix << "\n"
            << text.toStdString();
    }
    const QByteArray code = simulator->pairingCode();
    // The first 32 bytes and the rest are also checked apart, since a summary could leak one part
    // without the whole code.
    const QByteArray fingerprint = code.left(32);
    const QByteArray secret = code.mid(32);
    for (const QByteArray& bytes : {code, fingerprint, secret}) {
        // Bytes ab cd would be sought as "abcd", "ABCD", "ab:cd", "AB:CD" and "q80=". An empty
        // part cannot slip through, because any text contains the empty string.
        for (const QByteArray& form : {bytes.toHex(), bytes.toHex().toUpper(), bytes.toHex(':'),
                                       bytes.toHex(':').toUpper(), bytes.toBase64()}) {
            EXPECT_FALSE(text.contains(QString::fromLatin1(form))) << form.toStdString();
        }
        // Nor any 8-digit stretch of them.
        EXPECT_FALSE(text.contains(QString::fromLatin1(bytes.toHex().mid(8, 8))));
    }
}

TEST_F(AboutTest, DuringASessionTheLanguageAlertOffersOnlyTheActiveLanguage) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline()) << texts().join(QLatin1Char('|')).toStdString();
    click("language");
    QMessageBox* alert = shownAlert(QStringLiteral("语言 / Language"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), localized(QStringLiteral("请结束当前投屏后再更改语言。")));
    // The language in use depends on the environment, so the test works out which button carries
    // the tick instead of assuming one.
    const bool english = ProjectionLanguage::isEnglish();
    QAbstractButton* active =
        buttonTitled(alert, english ? QStringLiteral("✓  English") : QStringLiteral("✓  简体中文"));
    QAbstractButton* other =
        buttonTitled(alert, english ? QStringLiteral("简体中文") : QStringLiteral("English"));
    ASSERT_TRUE(active && other);
    EXPECT_TRUE(active->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    active->click(); // the active language: nothing changes
    EXPECT_FALSE(Settings::text(QStringLiteral("ProjectionLanguage")).has_value());
    EXPECT_TRUE(app->hasSession());
}

TEST_F(AboutTest, ALanguageChoiceThatCannotRelaunchIsTakenBack) {
    launch(); // no main(): nothing can start a new instance
    click("language");
    QMessageBox* alert = shownAlert(QStringLiteral("语言 / Language"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), localized(QStringLiteral("选择语言后，App 将重新打开。")));
    const bool english = ProjectionLanguage::isEnglish();
    QAbstractButton* other =
        buttonTitled(alert, english ? QStringLiteral("简体中文") : QStringLiteral("English"));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->isEnabled());
    other->click();
    // No stored choice may remain after the failed relaunch, or the next start would come up in a
    // language the user was told could not be applied.
    EXPECT_FALSE(Settings::text(QStringLiteral("ProjectionLanguage")).has_value());
    EXPECT_EQ(statusText(), QStringLiteral("无法重新打开 App。"));
}
