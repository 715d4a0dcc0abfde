// The file dialogs' stand-in for tests, and the default extension both dialogs add.
#include "platform/qt/FileDialogService.h"

#include "support/ScriptedFileDialogService.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace kw {
namespace {

// The extension is given without its dot; expected is the whole path that should come back.
struct ExtensionCase {
    const char* name;
    const char* extension;
    const char* expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the path in a failure message
// instead of the struct's raw bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(DefaultExtension, IsAddedOnlyToANameWithoutASuffix) {
    const ExtensionCase& c = GetParam();
    // The result is turned into a std::string so that the comparison with expected is by text and
    // not by pointer.
    EXPECT_EQ(withDefaultExtension(QString::fromLatin1(c.name), QString::fromLatin1(c.extension))
                  .toStdString(),
              c.expected);
}

// The last two cases are the edges: an empty extension adds nothing, not even a dot, and an empty
// name stays empty instead of becoming ".kwk". Tests are named by index because a GoogleTest name
// may not hold the slashes and dots of these paths.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultExtension,
    ::testing::Values(ExtensionCase{"/home/me/beat", "kwk", "/home/me/beat.kwk"},
                      ExtensionCase{"/home/me/beat.mid", "kwk", "/home/me/beat.mid"},
                      ExtensionCase{"/home/me/beat.kwk", "kwk", "/home/me/beat.kwk"},
                      // A dot in a folder's name is not the file's suffix.
                      ExtensionCase{"/home/me/v1.2/beat", "kwk", "/home/me/v1.2/beat.kwk"},
                      // A leading dot makes a hidden file, not a suffix.
                      ExtensionCase{"/home/me/.beat", "kwk", "/home/me/.beat.kwk"},
                      ExtensionCase{"beat", "", "beat"}, ExtensionCase{"", "kwk", ""}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// Two answers are queued for three requests, so the last one finds the queue empty. It is still
// recorded, which makes three requests with no answer pending.
TEST(ScriptedFileDialog, AnswersInOrderAndRecordsEveryRequest) {
    ScriptedFileDialogService dialogs;
    dialogs.answer(QStringLiteral("/tmp/first"));
    dialogs.cancel();
    FileDialogRequest open;
    open.defaultExtension = QStringLiteral("kwk");
    // The copy carries the default extension over, so both forms ask with "kwk".
    FileDialogRequest save = open;
    save.form = FileDialogRequest::Form::Save;
    EXPECT_EQ(dialogs.ask(nullptr, open), QStringLiteral("/tmp/first.kwk"));
    EXPECT_EQ(dialogs.ask(nullptr, save), std::nullopt);
    EXPECT_EQ(dialogs.ask(nullptr, open), std::nullopt) << "nothing queued answers as Cancel";
    ASSERT_EQ(dialogs.requests().size(), 3u);
    EXPECT_EQ(dialogs.requests()[1].form, FileDialogRequest::Form::Save);
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

// The file has to exist on disk for the overwrite question to arise; opening it for writing
// creates it empty, and the temporary directory takes it away at the end.
TEST(ScriptedFileDialog, AsksBeforeReplacingAnExistingFileOnlyWhenTold) {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("old.kwk"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    FileDialogRequest save;
    save.form = FileDialogRequest::Form::Save;
    save.confirmOverwrite = true;
    ScriptedFileDialogService dialogs;
    dialogs.setOverwriteAnswer(false);
    dialogs.answer(existing);
    dialogs.answer(dir.filePath(QStringLiteral("new.kwk")));
    EXPECT_EQ(dialogs.ask(nullptr, save), std::nullopt) << "the user keeps the old file";
    // The refused answer was used up by the request before, so this one gets the next in the
    // queue. "new.kwk" does not exist, hence the count stays at one question.
    EXPECT_EQ(dialogs.ask(nullptr, save), dir.filePath(QStringLiteral("new.kwk")));
    EXPECT_EQ(dialogs.overwriteQuestions(), 1);
    dialogs.setOverwriteAnswer(true);
    dialogs.answer(existing);
    EXPECT_EQ(dialogs.ask(nullptr, save), existing);
    // Without the option nothing is asked.
    save.confirmOverwrite = false;
    dialogs.answer(existing);
    EXPECT_EQ(dialogs.ask(nullptr, save), existing);
    // One question was refused and one accepted; the third request for the same existing file
    // added none.
    EXPECT_EQ(dialogs.overwriteQuestions(), 2);
}

} // namespace
} // namespace kw
