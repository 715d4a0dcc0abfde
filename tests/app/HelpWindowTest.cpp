/*
 * Checks the built-in help at two levels: through a real HelpWindow, and by reading the HTML pages
 * straight from the Qt resource tree under :/help. The window test opens topics by context number
 * and compares what the browser then shows, while the file tests look for broken links and for
 * keys missing from hotkeys.html. Each test calls initHelpResources() before it touches a page.
 * The hot key tests match literal HTML, so a change to the markup of that page can fail them even
 * when the wording is right.
 */
#include "app/HelpWindow.h"

#include "resources/HelpResources.h"
#include "resources/ResourceIds.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace kw {
namespace {

struct TopicCase {
    int context;
    const char* title;
    const char* mustMention; // something the topic cannot do without
};

TEST(HelpWindow, EveryTopicOpensARealPage) {
    initHelpResources();
    const TopicCase cases[] = {
        {help::Contents, "Kettlewerk Help", "Connecting a synthesizer"},
        {help::HotKeys, "Hot Keys", "Pause"},
        {help::MidiSetup, "Midi Device Selection", "The controller port is invalid."},
        {help::TrackCopy, "Track Copy", "Truncate"},
    };
    HelpWindow help;
    for (const TopicCase& c : cases) {
        // The contents page has a call of its own that returns nothing to test here, so a failure
        // to open it shows up in the title check below.
        if (c.context == help::Contents) {
            help.showContents(nullptr);
        } else {
            ASSERT_TRUE(help.showContext(nullptr, c.context)) << c.context;
        }
        ASSERT_NE(help.browser(), nullptr);
        EXPECT_EQ(help.browser()->documentTitle().toStdString(), c.title);
        EXPECT_TRUE(help.browser()->toPlainText().contains(QString::fromLatin1(c.mustMention)))
            << c.title;
        EXPECT_TRUE(help.browser()->isVisible());
    }
    // 7 is none of the contexts in the table above; an unknown context must be reported as false.
    EXPECT_FALSE(help.showContext(nullptr, 7));
}

TEST(HelpWindow, EveryLinkLeadsToAPage) {
    initHelpResources();
    const QStringList pages = QDir(QStringLiteral(":/help")).entryList();
    // Without a lower bound an empty resource folder would pass, as the loop would have nothing to
    // check.
    ASSERT_GE(pages.size(), 4);
    // The capture stops at a quote or a hash, so a link to page.html#part is checked as page.html,
    // and a link that starts with a hash is not matched at all.
    const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)"));
    for (const QString& page : pages) {
        QFile file(QStringLiteral(":/help/") + page);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
        const QString html = QString::fromUtf8(file.readAll());
        for (auto m = link.globalMatch(html); m.hasNext();) {
            const QString target = m.next().captured(1);
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/help/") + target))
                << page.toStdString() << " -> " << target.toStdString();
        }
    }
}

TEST(HelpWindow, HotKeysNameEveryStepKey) {
    initHelpResources();
    QFile file(QStringLiteral(":/help/hotkeys.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    for (const char* key : {"F4", "F5", "F6", "F7", "F8", "F9", "F12", "Space", "Pause", "Insert",
                            "Page Up", "Home", "Backspace", "keypad +"}) {
        EXPECT_TRUE(html.contains(QString::fromLatin1(key))) << key;
    }
    // The 32 step keys, in step order, the comma last.
    const QString steps = QStringLiteral("1QAZ2WSX3EDC4RFV5TGB6YHN7UJM8IK");
    auto row = [&](int from, int count) {
        QString r = QStringLiteral("<th>Key</th>");
        for (int i = from; i < from + count; ++i) {
            r += QStringLiteral("<td>%1</td>").arg(steps.at(i));
        }
        return r;
    };
    EXPECT_TRUE(html.contains(row(0, 16)));
    EXPECT_TRUE(html.contains(row(16, 15) + QStringLiteral("<td>, (comma)</td>")));
}

TEST(HelpWindow, HotKeysShowAWayWithoutTheKeypadBesideEachKeypadWay) {
    initHelpResources();
    QFile file(QStringLiteral(":/help/hotkeys.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Each row of the grid's table that names a keypad way names the main keyboard's and the
    // mouse's too (the name row is the keyboard's alone).
    const QString table = html.section(QStringLiteral("<th>Mouse</th></tr>"), 1)
                              .section(QStringLiteral("</table>"), 0, 0);
    // The text is empty when the header row is not found, and the row loop would then have nothing
    // to look at.
    ASSERT_FALSE(table.isEmpty());
    int keypadRows = 0;
    for (const QString& row : table.split(QStringLiteral("</tr>"), Qt::SkipEmptyParts)) {
        const QStringList cells = row.split(QStringLiteral("<td"), Qt::SkipEmptyParts);
        if (!row.contains(QStringLiteral("keypad"))) {
            continue;
        }
        ++keypadRows;
        ASSERT_EQ(cells.size(), 5)
            << row.toStdString(); // the text before the first cell, four cells
        // Index 0 is the text before the first cell and 1 the first cell, so 2 to 4 are the three
        // ways. Splitting at "<td" leaves "></td>" of an empty cell, and anything longer has
        // content.
        for (int i = 2; i <= 4; ++i) {
            EXPECT_GT(cells.at(i).size(), QStringLiteral("></td>").size()) << row.toStdString();
        }
    }
    EXPECT_EQ(keypadRows, 4);
    for (const char* way : {"= (or +) / -", "wheel", "Default Velocity", "Escape"}) {
        EXPECT_TRUE(html.contains(QString::fromLatin1(way))) << way;
    }
}

} // namespace
} // namespace kw
