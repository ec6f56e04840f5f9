#include "app/model/AppSettings.h"
#include "app/shell/AppCommands.h"
#include "app/shell/BrowserToolbar.h"
#include "app/shell/CommandKeys.h"
#include "app/shell/CommandPalette.h"
#include "app/shell/PaletteCommands.h"
#include "app/ui/Components.h"
#include "tests/app/shell/CommandsFixture.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QMainWindow>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>

using namespace nubo;
using namespace nubo::test;

namespace {

// The words and symbols of another desktop that no text of Nubo shows.
const QRegularExpression otherDesktop(QStringLiteral("\\bMac\\b|Finder|macOS|Réglages Système|Touch ID|[⌘⌥⇧⌃]"));

class ShownKeysTest : public CommandsTest {
protected:
    ShownKeysTest() {
        commands = installAppCommands(window, model, {[] {}, [] {}});
        // A state in which the palette offers every command that has keys.
        model.setMeta(metaWith({ServerMeta::Feature::ai, ServerMeta::Feature::collab}));
        model.setFinderRegistered(true);
        model.setFinderEnabled(true);
        nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
        nav().setSelection(ids({"rapport"}));
    }

    // The menu command bound to `keys`, if any.
    QAction *boundTo(const QKeySequence &keys) const {
        for (QAction *action : commands->actions())
            if (action->shortcut() == keys) return action;
        return nullptr;
    }

    QMainWindow window;
    AppCommands *commands = nullptr;
};

} // namespace

TEST_F(ShownKeysTest, EveryShownShortcutIsTheKeysOfABoundCommand) {
    // The menus: Qt writes each entry's keys from its sequence; none is a symbol.
    int bound = 0;
    for (QAction *action : commands->actions()) {
        if (action->shortcut().isEmpty()) continue;
        ++bound;
        const QString shown = shortcutText(action->shortcut());
        EXPECT_FALSE(shown.contains(otherDesktop)) << action->text().toStdString();
        EXPECT_FALSE(shown.isEmpty());
    }
    EXPECT_GT(bound, 20);

    // The palette: every row that shows keys shows the keys a menu command
    // binds (the list's rename key aside), in the same words.
    const std::vector<PaletteCommand> palette = paletteCommands(model, nav(), WindowActions{});
    int shownInPalette = 0;
    for (const PaletteCommand &command : palette) {
        SCOPED_TRACE(command.id.toStdString());
        PaletteRow row(command, false);
        if (command.keys.isEmpty()) {
            EXPECT_EQ(row.shortcutView(), nullptr);
            continue;
        }
        ++shownInPalette;
        ASSERT_NE(row.shortcutView(), nullptr);
        const QString shown = row.shortcutView()->text();
        EXPECT_EQ(shown, shortcutText(command.keys));
        EXPECT_FALSE(shown.contains(otherDesktop));
        if (command.keys == commandKeys(CommandKey::rename)) continue;
        QAction *menu = boundTo(command.keys);
        ASSERT_NE(menu, nullptr) << "no command has the keys " << shown.toStdString();
        EXPECT_EQ(shortcutText(menu->shortcut()), shown);
    }
    EXPECT_GT(shownInPalette, 20);

    // The toolbar's help texts: the keys they name are a menu command's.
    QToolBar bar;
    BrowserToolbar items(&bar, &model, &nav(), BrowserToolbar::Source{});
    const QRegularExpression named(QStringLiteral("\\(([^()]+)\\)"));
    int namedKeys = 0;
    for (const QToolButton *button : bar.findChildren<QToolButton *>()) {
        const QString help = button->toolTip();
        SCOPED_TRACE(help.toStdString());
        EXPECT_FALSE(help.contains(otherDesktop));
        for (const QRegularExpressionMatch &match : named.globalMatch(help)) {
            ++namedKeys;
            const QKeySequence keys = QKeySequence::fromString(match.captured(1), QKeySequence::NativeText);
            ASSERT_FALSE(keys.isEmpty()) << match.captured(1).toStdString();
            EXPECT_NE(boundTo(keys), nullptr) << match.captured(1).toStdString();
        }
    }
    EXPECT_GE(namedKeys, 9);
}

// ---- the texts in the source ----

namespace {

// A string literal of a source file, with the line it starts on.
struct Literal {
    QString text;
    int line;
};

// The string literals of C++ source `code` (plain, prefixed and raw),
// comments and character literals left out.
std::vector<Literal> literalsOf(const QString &code) {
    std::vector<Literal> out;
    int line = 1;
    const qsizetype n = code.size();
    qsizetype i = 0;
    const auto at = [&](qsizetype k) { return k < n ? code[k] : QChar(); };
    while (i < n) {
        const QChar c = code[i];
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c == u'#' && (i == 0 || code[i - 1] == u'\n')) {
            // A directive: an included file's name is no text.
            while (i < n && code[i] != u'\n') ++i;
        } else if (c == u'/' && at(i + 1) == u'/') {
            while (i < n && code[i] != u'\n') ++i;
        } else if (c == u'/' && at(i + 1) == u'*') {
            i += 2;
            while (i < n && !(code[i] == u'*' && at(i + 1) == u'/')) line += code[i++] == u'\n';
            i += 2;
        } else if (c == u'R' && at(i + 1) == u'"') {
            const qsizetype open = code.indexOf(u'(', i + 2);
            const QString close = u')' + code.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = code.indexOf(close, open);
            const QString text = code.mid(open + 1, end - open - 1);
            out.push_back({text, line});
            line += int(text.count(u'\n'));
            i = end + close.size();
        } else if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            QString text;
            while (j < n && code[j] != c && code[j] != u'\n') {
                if (code[j] == u'\\') text += code[j++];
                text += code[j++];
            }
            if (c == u'"') out.push_back({text, line});
            i = j + 1;
        } else if (c.isLetterOrNumber() || c == u'_') {
            // A word or a number (whose quotes separate digits: 1'000); a
            // prefix (u8"…", u'…') is left for the literal that follows.
            const bool number = c.isDigit();
            while (i < n && (code[i].isLetterOrNumber() || code[i] == u'_' || (number && code[i] == u'\''))) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

} // namespace

TEST(PlatformWords, TheLiteralReaderFindsStringsOnly) {
    const QString code = QStringLiteral(
        "#include \"app/shell/FinderBanner.h\"\n"
        "// \"Finder\" in a comment\n"
        "/* \"Mac\"\n */ f(\"un\", 'x', u'\"', u8\"deux\", 1'000);\n"
        "g(R\"(trois \"Mac\")\", \"quatre \\\" cinq\");");
    const std::vector<Literal> found = literalsOf(code);
    QStringList texts;
    for (const Literal &l : found) texts << l.text;
    EXPECT_EQ(texts, (QStringList{"un", "deux", "trois \"Mac\"", "quatre \\\" cinq"}));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].line, 4);
    EXPECT_EQ(found[2].line, 5);
}

TEST(PlatformWords, NoSourceTextNamesAnotherDesktop) {
    // The exceptions of docs/ARCHITECTURE.md ("Platform words"): wire values,
    // which the server relies on.
    const std::pair<const char *, const char *> exceptions[] = {
        {"core/sharedconfig/SharedConfig.cpp", "Nubo-macOS/"},
        {"core/sharedconfig/SharedConfig.cpp", " (macOS "},
        // The platform a server reports for another device.
        {"app/settings/SettingsTexts.cpp", "macOS"},
    };
    const QString root = QStringLiteral(NUBO_SOURCE_DIR);
    QStringList found;
    int files = 0;
    for (const char *folder : {"app", "core", "sync", "platform", "fileprovider", "nextapi"}) {
        QDirIterator walk(root + u'/' + QString::fromUtf8(folder), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            const QString relative = path.mid(root.size() + 1);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            const QString content = QString::fromUtf8(file.readAll());
            std::vector<Literal> texts;
            if (path.endsWith(QLatin1String(".cpp")) || path.endsWith(QLatin1String(".h"))) {
                texts = literalsOf(content);
            } else if (path.endsWith(QLatin1String(".in"))) {
                // Launcher entries and the like: every line is shown somewhere.
                int line = 0;
                for (const QString &each : content.split(u'\n')) texts.push_back({each, ++line});
            } else {
                continue;
            }
            ++files;
            for (const Literal &text : texts) {
                if (!text.text.contains(otherDesktop)) continue;
                const bool excepted = std::any_of(std::begin(exceptions), std::end(exceptions), [&](const auto &e) {
                    return relative == QLatin1String(e.first) && text.text == QString::fromUtf8(e.second);
                });
                if (!excepted) found << relative + u':' + QString::number(text.line) + QStringLiteral(": ") + text.text;
            }
        }
    }
    EXPECT_GT(files, 200);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
