/*
 * Feeds event-stream text to the parser line by line and compares the messages that come out. The
 * parser gathers fields until a blank line closes the event, and feed() gives a message only then.
 * The helper starts a fresh parser for each row of the table, so nothing carries over between
 * rows.
 */
#include "nextapi/ServerSentEvents.h"

#include <gtest/gtest.h>

using nubo::SSEMessage;
using nubo::SSEParser;

namespace {

// Feeds the lines of `text` (split at "\n") and collects the messages.
QList<SSEMessage> parseLines(const QString &text) {
    SSEParser parser;
    QList<SSEMessage> messages;
    // split keeps the empty piece after the last "\n", so "data: 2\n\n" feeds "data: 2" and two
    // blanks: the first closes the event, and the second, with nothing pending, gives no message.
    for (const QString &line : text.split(u'\n')) {
        if (auto message = parser.feed(line)) messages.append(*message);
    }
    return messages;
}

TEST(SSEParserTest, TurnsLinesIntoMessages) {
    const struct {
        const char *name;
        const char *lines;
        QList<SSEMessage> expected;
    } cases[] = {
        {"named event", "event: change\ndata: 5\n", {{"change", "5"}}},
        {"data lines join, a bare field adds an empty line",
         "data: a\ndata:b\ndata\n",
         {{"message", "a\nb\n"}}},
        {"one leading space is removed, later colons stay",
         "data:  x\ndata: a:b\n",
         {{"message", " x\na:b"}}},
        {"a comment alone gives nothing", ": keep-alive\n", {}},
        {"two blank lines give one message", "data: 1\n\n", {{"message", "1"}}},
        {"an event name alone gives empty data", "event: x\n", {{"x", ""}}},
        {"id, retry and a capitalised name change nothing",
         "id: 7\nretry: 10\nEvent: y\ndata: d\n",
         {{"message", "d"}}},
        {"a carriage return inside a line stays", "data: a\rb\n", {{"message", "a\rb"}}},
        {"the name resets after each event",
         "event: a\ndata: 1\n\ndata: 2\n",
         {{"a", "1"}, {"message", "2"}}},
        {"no closing blank line, no message", "data: lost", {}},
    };
    for (const auto &c : cases) {
        // Every case ends its last event with one blank line (except the last).
        QString text = QString::fromUtf8(c.lines);
        if (text.endsWith(u'\n')) text += u'\n';
        SCOPED_TRACE(c.name);
        QList<SSEMessage> messages = parseLines(text);
        // Stops the test here, before the loop could index past the shorter list.
        ASSERT_EQ(messages.size(), c.expected.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].event, c.expected[i].event);
            EXPECT_EQ(messages[i].data, c.expected[i].data);
        }
    }
}

} // namespace
