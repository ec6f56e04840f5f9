// nubo-window-probe: a library preloaded into the real `nubo` (LD_PRELOAD)
// by `scripts/run --headless` and the end-to-end test, which drives the
// running application through its widgets' object names and saves what a
// window shows. It does nothing unless NUBO_PROBE holds a script, one step a
// line, run in order on the GUI thread once the event loop runs (a NAME
// may list several object names, separated by "|", for whichever is shown):
//
//   wait NAME SECONDS [CLICK]  until a visible widget named NAME is on screen;
//                              meanwhile, the button named CLICK is clicked
//                              once, as soon as it is on screen and enabled
//   wait-gone NAME SECONDS     until no widget named NAME is on screen (a
//                              sheet closed, a row gone from its list)
//   wait-text NAME SECONDS TEXT
//                              until a widget named NAME on screen shows TEXT
//                              (the rest of the line): an item view in one of
//                              its cells, any other widget as its "text"
//   wait-contains NAME SECONDS TEXT
//                              the same for a text that holds TEXT among the
//                              rest of what it says (a size, a date)
//   click NAME [TEXT]          clicks the middle of the widget NAME or, in
//                              the item view NAME, the cell that shows TEXT
//                              (inside any other widget NAME, the button on
//                              screen whose text is TEXT), as the mouse would
//                              (the window is activated first, and the widget
//                              takes the focus; a disabled one is waited for,
//                              as a file chooser's button that is enabled once
//                              the chooser has found the typed file)
//   double-click NAME [TEXT]   the same with a double click
//   menu NAME [TEXT]           opens the context menu of the widget NAME, or
//                              of the cell showing TEXT in the item view
//                              NAME, as a right click there would
//   key KEYS                   presses and releases KEYS (a key sequence in
//                              its portable form: Space, Return, Ctrl+A) in
//                              the window that has the keyboard focus
//   type TEXT                  types TEXT there, one character a key
//   trigger ACTION             triggers the enabled action whose object name,
//                              or else whose text, is ACTION (the rest of the
//                              line), as its menu entry or shortcut would (the
//                              menu it shows in closes first); a disabled
//                              one is waited for, as a disabled widget is
//   check SECONDS COMMAND      runs the shell command until it ends with
//                              status 0, again every second, for at most
//                              SECONDS (the command runs without the probe
//                              preloaded)
//   drop NAME FILE             drops the local file FILE (the rest of the
//                              line) on the middle of the widget NAME, as a
//                              drag from another program would: its enter,
//                              then its drop
//   settle MS                  lets the application run for MS milliseconds
//   resize WIDTH HEIGHT        resizes the window of the widget last found
//                              by a step, as a person dragging its corner
//   shot FILE                  saves the window of the widget last found by
//                              a step as a PNG (the rest of the line is the
//                              file name); should a view have rebuilt that
//                              widget since (a list's row), the window it was
//                              in
//   colours NAME MIN           the last shot shows at least MIN distinct
//                              colours over the widget NAME
//   quit                       ends the application's event loop (status 0)
//
// A click or a trigger takes effect once its step is done, from a timer of
// its own: one that opens a modal dialog (a file chooser) runs the dialog's
// event loop, where the steps that follow go on, so that they can fill the
// dialog in and close it.
//
// Every step reports on stderr, prefixed "nubo-probe:". A step that fails
// prints the named widgets on screen and ends the application with status 3,
// so that a run that never reaches its window fails instead of hanging.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr int tickMs = 200;
constexpr int failureStatus = 3;
constexpr qint64 focusTimeoutMs = 10'000;  // for a window to take the keyboard focus
constexpr qint64 enableTimeoutMs = 30'000; // for a widget to click to become enabled
constexpr qint64 checkPauseMs = 1000;      // between two runs of a check's command

void say(const QString &line) {
    std::fprintf(stderr, "nubo-probe: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

bool onScreen(const QWidget *widget) {
    return widget->isVisible() && widget->window()->isVisible() && !widget->window()->isMinimized();
}

// The widgets on screen named `name` (or one of the names it lists,
// separated by "|"), in the windows' order.
QList<QWidget *> allShown(const QString &name) {
    const QStringList names = name.split(u'|', Qt::SkipEmptyParts);
    QList<QWidget *> shown;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (names.contains(top->objectName()) && onScreen(top)) shown.append(top);
        for (QWidget *child : top->findChildren<QWidget *>())
            if (names.contains(child->objectName()) && onScreen(child)) shown.append(child);
    }
    return shown;
}

QWidget *findShown(const QString &name) {
    const QList<QWidget *> shown = allShown(name);
    return shown.isEmpty() ? nullptr : shown.front();
}

// The cell of the view's current level whose text is `text`.
QModelIndex cellShowing(const QAbstractItemView *view, const QString &text) {
    const QAbstractItemModel *model = view->model();
    if (!model) return {};
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        for (int column = 0; column < model->columnCount(root); ++column) {
            const QModelIndex index = model->index(row, column, root);
            if (model->data(index, Qt::DisplayRole).toString() == text) return index;
        }
    return {};
}

// A text as a person reads it: without the invisible isolates and marks
// that the application puts around the names it shows.
QString readable(QString text) {
    return text.removeIf([](QChar c) { return c == u'\u200E' || (c >= u'\u2066' && c <= u'\u2069'); });
}

bool shows(const QWidget *widget, const QString &text, bool part = false) {
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget))
        return cellShowing(view, text).isValid();
    const QVariant value = widget->property("text");
    if (!value.isValid()) return false;
    return part ? readable(value.toString()).contains(readable(text))
                : readable(value.toString()) == readable(text);
}

// What a widget shows, for a failure's report: an item view's first column
// (its first rows), any other widget's text.
QString shownText(const QWidget *widget) {
    const auto *view = qobject_cast<const QAbstractItemView *>(widget);
    if (!view) return widget->property("text").toString();
    const QAbstractItemModel *model = view->model();
    if (!model) return {};
    QStringList texts;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root) && row < 20; ++row)
        texts.append(model->data(model->index(row, 0, root), Qt::DisplayRole).toString());
    return texts.join(QStringLiteral(" | "));
}

// The words of a step after the first `count` ones, as written.
QString rest(const QString &line, int count) {
    return line.section(u' ', count, -1, QString::SectionSkipEmpty);
}

class Probe : public QObject {
public:
    explicit Probe(const QString &script)
        : QObject(QCoreApplication::instance()) {
        for (const QString &line : script.split(u'\n', Qt::SkipEmptyParts)) {
            const QString step = line.trimmed();
            if (!step.isEmpty()) m_steps.append(step);
        }
        m_clock.start();
        connect(&m_tick, &QTimer::timeout, this, &Probe::advance);
        m_tick.start(tickMs);
        QTimer::singleShot(0, this, &Probe::advance);
    }

private:
    // Runs the current step as far as it goes now.
    void advance() {
        // Keys are delivered with the events that follow them, which may
        // bring the next tick while a step runs.
        if (m_running || m_effectPending) return;
        m_running = true;
        while (m_next < m_steps.size()) {
            const QString &line = m_steps.at(m_next);
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            const QString verb = words.value(0);
            if (!m_stepClock.isValid()) m_stepClock.start();
            bool done = false;
            if (verb == QLatin1String("wait") && words.size() >= 3) {
                done = waitFor(words.at(1), words.at(2).toDouble(), words.value(3));
            } else if (verb == QLatin1String("wait-gone") && words.size() == 3) {
                done = waitGone(words.at(1), words.at(2).toDouble());
            } else if ((verb == QLatin1String("wait-text") || verb == QLatin1String("wait-contains")) &&
                       words.size() >= 4) {
                done = waitForText(words.at(1), words.at(2).toDouble(), rest(line, 3),
                                   verb == QLatin1String("wait-contains"));
            } else if ((verb == QLatin1String("click") || verb == QLatin1String("double-click")) &&
                       words.size() >= 2) {
                done = click(words.at(1), rest(line, 2), verb == QLatin1String("double-click"));
            } else if (verb == QLatin1String("menu") && words.size() >= 2) {
                done = openMenu(words.at(1), rest(line, 2));
            } else if (verb == QLatin1String("key") && words.size() == 2) {
                done = press(words.at(1), {});
            } else if (verb == QLatin1String("type") && words.size() >= 2) {
                done = press({}, rest(line, 1));
            } else if (verb == QLatin1String("trigger") && words.size() >= 2) {
                done = trigger(rest(line, 1));
            } else if (verb == QLatin1String("check") && words.size() >= 3) {
                done = check(words.at(1).toDouble(), rest(line, 2));
            } else if (verb == QLatin1String("drop") && words.size() >= 3) {
                done = dropFile(words.at(1), rest(line, 2));
            } else if (verb == QLatin1String("settle") && words.size() == 2) {
                done = m_stepClock.elapsed() >= words.at(1).toInt();
            } else if (verb == QLatin1String("resize") && words.size() == 3) {
                done = resizeWindow(words.at(1).toInt(), words.at(2).toInt());
            } else if (verb == QLatin1String("shot") && words.size() >= 2) {
                done = shoot(rest(line, 1));
            } else if (verb == QLatin1String("colours") && words.size() == 3) {
                done = countColours(words.at(1), words.at(2).toInt());
            } else if (verb == QLatin1String("quit") && words.size() == 1) {
                say(QStringLiteral("quitting after %1 s").arg(seconds()));
                m_tick.stop();
                m_next = m_steps.size();
                m_running = false;
                QCoreApplication::exit(0);
                return;
            } else {
                fail(QStringLiteral("unknown step: %1").arg(line));
            }
            if (m_failed || !done) break;
            ++m_next;
            m_stepClock.invalidate();
            m_asked = false;
            m_retryAt = 0;
            if (m_effect) {
                // The step is done before its effect runs, and the effect runs
                // from a timer of its own: a modal dialog it opens runs the
                // next steps from its own event loop, where the tick (which
                // cannot fire again while its own call runs) goes on.
                m_effectPending = true;
                QTimer::singleShot(0, this, [this, effect = std::exchange(m_effect, {})] {
                    m_effectPending = false;
                    effect();
                });
                break;
            }
        }
        m_running = false;
    }

    bool timedOut(double timeout) const { return m_stepClock.elapsed() > qint64(timeout * 1000); }

    bool waitFor(const QString &name, double timeout, const QString &click) {
        if (QWidget *shown = findShown(name)) {
            found(shown);
            say(QStringLiteral("%1 shown after %2 s").arg(name, seconds()));
            return true;
        }
        if (!click.isEmpty() && !m_asked) {
            auto *button = qobject_cast<QAbstractButton *>(findShown(click));
            if (button && button->isEnabled()) {
                m_asked = true;
                say(QStringLiteral("clicking %1 after %2 s").arg(click, seconds()));
                button->click();
            }
        }
        if (timedOut(timeout)) fail(QStringLiteral("%1 not shown within %2 s").arg(name).arg(timeout));
        return false;
    }

    bool waitGone(const QString &name, double timeout) {
        if (!findShown(name)) {
            say(QStringLiteral("%1 gone after %2 s").arg(name, seconds()));
            return true;
        }
        if (timedOut(timeout)) fail(QStringLiteral("%1 still shown after %2 s").arg(name).arg(timeout));
        return false;
    }

    bool waitForText(const QString &name, double timeout, const QString &text, bool part) {
        const QList<QWidget *> shown = allShown(name);
        for (QWidget *widget : shown) {
            if (!shows(widget, text, part)) continue;
            found(widget);
            say(QStringLiteral("%1 shows “%2” after %3 s").arg(name, text, seconds()));
            return true;
        }
        if (timedOut(timeout)) {
            fail(shown.isEmpty() ? QStringLiteral("%1 not shown within %2 s").arg(name).arg(timeout)
                                 : QStringLiteral("%1 does not show “%2” within %3 s; it shows: %4")
                                       .arg(name, text, QString::number(timeout), shownText(shown.front())));
        }
        return false;
    }

    // Whether `window` is the active window, asking for it once meanwhile.
    bool active(QWidget *window) {
        if (QApplication::activeWindow() == window) return true;
        if (!m_asked) {
            m_asked = true;
            window->raise();
            window->activateWindow();
        }
        if (m_stepClock.elapsed() > focusTimeoutMs)
            fail(QStringLiteral("the window %1 did not take the keyboard focus").arg(window->objectName()));
        return false;
    }

    // Where a person points at NAME: the middle of that widget or, in the
    // item view NAME, of the cell that shows TEXT (with `buttons`, inside any
    // other widget NAME, of the button on screen whose text is TEXT).
    static std::pair<QWidget *, QPoint> pointAt(const QString &name, const QString &text, bool buttons) {
        for (QWidget *candidate : allShown(name)) {
            auto *view = qobject_cast<QAbstractItemView *>(candidate);
            if (text.isEmpty()) return {candidate, candidate->rect().center()};
            if (view) {
                const QModelIndex index = cellShowing(view, text);
                if (!index.isValid()) continue;
                view->scrollTo(index);
                return {view->viewport(), view->visualRect(index).center()};
            }
            if (!buttons) continue;
            for (QAbstractButton *button : candidate->findChildren<QAbstractButton *>())
                if (onScreen(button) && button->text() == text) return {button, button->rect().center()};
        }
        return {nullptr, QPoint()};
    }

    bool click(const QString &name, const QString &text, bool twice) {
        const auto [widget, point] = pointAt(name, text, true);
        if (!widget) {
            fail(text.isEmpty()
                     ? QStringLiteral("no widget %1 to click").arg(name)
                     : QStringLiteral("no item view or button in %1 showing “%2” to click").arg(name, text));
            return false;
        }
        found(widget);
        if (!widget->isEnabled()) {
            if (m_stepClock.elapsed() > enableTimeoutMs)
                fail(QStringLiteral("%1 stayed disabled for %2 s").arg(name).arg(enableTimeoutMs / 1000));
            return false;
        }
        if (!active(widget->window())) return false;
        say(QStringLiteral("%1 %2%3 after %4 s")
                .arg(twice ? QStringLiteral("double-clicking") : QStringLiteral("clicking"), name,
                     text.isEmpty() ? QString() : QStringLiteral(" at “%1”").arg(text), seconds()));
        // Found again as the click happens: a view's rows may have moved since.
        m_effect = [this, name, text, twice] {
            const auto [found, at] = pointAt(name, text, true);
            if (!found) {
                fail(QStringLiteral("%1 went before its click").arg(name));
                return;
            }
            const QPointer<QWidget> alive(found);
            QTest::mouseClick(alive, Qt::LeftButton, {}, at);
            if (twice && alive) {
                QTest::mouseDClick(alive, Qt::LeftButton, {}, at);
                if (alive) QTest::mouseRelease(alive, Qt::LeftButton, {}, at);
            }
        };
        return true;
    }

    bool openMenu(const QString &name, const QString &text) {
        const auto [widget, point] = pointAt(name, text, false);
        if (!widget) {
            fail(text.isEmpty()
                     ? QStringLiteral("no widget %1 to open a menu on").arg(name)
                     : QStringLiteral("no item view %1 showing “%2” to open a menu on").arg(name, text));
            return false;
        }
        found(widget);
        if (!active(widget->window())) return false;
        say(QStringLiteral("opening the menu of %1%2 after %3 s")
                .arg(name, text.isEmpty() ? QString() : QStringLiteral(" at “%1”").arg(text), seconds()));
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, widget->mapToGlobal(point));
        QCoreApplication::sendEvent(widget, &event);
        return true;
    }

    // Presses `keys`, or types `text`, in the window that has the focus (or
    // the window of the widget last found, once it takes the focus).
    bool press(const QString &keys, const QString &text) {
        QWindow *focus = QGuiApplication::focusWindow();
        if (!focus) {
            QWidget *window = targetWindow();
            if (!window) {
                fail(QStringLiteral("no window has the keyboard focus"));
                return false;
            }
            if (!active(window)) return false;
            focus = QGuiApplication::focusWindow();
            if (!focus) return false;
        }
        if (!keys.isEmpty()) {
            const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
            if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) {
                fail(QStringLiteral("unknown keys: %1").arg(keys));
                return false;
            }
            say(QStringLiteral("pressing %1 after %2 s").arg(keys, seconds()));
            QTest::keySequence(focus, sequence);
            return true;
        }
        say(QStringLiteral("typing “%1” after %2 s").arg(text, seconds()));
        for (const uint scalar : text.toUcs4()) {
            const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&scalar), 1);
            const Qt::Key key = scalar < 0x80 ? QTest::asciiToKey(char(scalar)) : Qt::Key(0);
            QTest::sendKeyEvent(QTest::Click, focus, key, character, Qt::NoModifier);
        }
        return true;
    }

    bool dropFile(const QString &name, const QString &file) {
        QWidget *widget = findShown(name);
        if (!widget) {
            fail(QStringLiteral("no widget %1 to drop on").arg(name));
            return false;
        }
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        found(widget);
        const QPoint at = widget->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        say(QStringLiteral("dropped %1 on %2 (%3) after %4 s")
                .arg(file, name, drop.isAccepted() ? QStringLiteral("taken") : QStringLiteral("refused"),
                     seconds()));
        if (!drop.isAccepted()) fail(QStringLiteral("%1 refused the drop of %2").arg(name, file));
        return drop.isAccepted();
    }

    bool trigger(const QString &name) {
        QList<QAction *> actions;
        for (QWidget *top : QApplication::topLevelWidgets())
            actions += top->findChildren<QAction *>();
        bool disabled = false;
        for (const bool byText : {false, true}) {
            for (QAction *action : std::as_const(actions)) {
                const QString label = byText ? QString(action->text()).remove(u'&') : action->objectName();
                if (label != name) continue;
                if (!action->isEnabled()) {
                    disabled = true;
                    continue;
                }
                say(QStringLiteral("triggering %1 after %2 s").arg(name, seconds()));
                const QPointer<QAction> alive(action);
                m_effect = [alive] {
                    if (!alive) return;
                    // As a click on its entry: the menus it shows in close
                    // first (one that deletes itself does so later).
                    for (QObject *shown : alive->associatedObjects())
                        if (auto *menu = qobject_cast<QMenu *>(shown); menu && menu->isVisible())
                            menu->close();
                    alive->trigger();
                };
                return true;
            }
        }
        // A disabled action is waited for, as a disabled widget is: the
        // click before may not have taken effect yet (a selection).
        if (disabled && m_stepClock.elapsed() <= enableTimeoutMs) return false;
        fail(QStringLiteral("no enabled action %1").arg(name));
        return false;
    }

    bool check(double timeout, const QString &command) {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            if (!timedOut(timeout)) return false;
        } else if (m_process) {
            const bool passed = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
            m_output = QString::fromUtf8(m_process->readAll()).trimmed();
            m_process.reset();
            if (passed) {
                say(QStringLiteral("check passed after %1 s: %2").arg(seconds(), command));
                return true;
            }
            m_retryAt = m_stepClock.elapsed() + checkPauseMs;
        }
        if (timedOut(timeout)) {
            // A command still running keeps the output of the last one that ended.
            if (m_process && m_process->bytesAvailable() > 0)
                m_output = QString::fromUtf8(m_process->readAll()).trimmed();
            m_process.reset();
            fail(QStringLiteral("check not passed within %1 s: %2\n%3")
                     .arg(QString::number(timeout), command, m_output));
            return false;
        }
        if (m_process || m_stepClock.elapsed() < m_retryAt) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        environment.remove(QStringLiteral("NUBO_PROBE"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        return false;
    }

    bool resizeWindow(int width, int height) {
        QWidget *window = targetWindow();
        if (!window || width <= 0 || height <= 0) {
            fail(QStringLiteral("resize before a step found a window, or to an empty size"));
            return false;
        }
        window->resize(width, height);
        say(QStringLiteral("resized the window to %1×%2 (it is %3×%4)")
                .arg(width)
                .arg(height)
                .arg(window->width())
                .arg(window->height()));
        return true;
    }

    bool shoot(const QString &file) {
        QWidget *window = targetWindow();
        if (!window) {
            fail(QStringLiteral("shot before a step found a window, or after that window closed"));
            return false;
        }
        m_shotWindow = window;
        m_shot = window->grab().toImage();
        if (m_shot.isNull() || !m_shot.save(file, "PNG")) {
            fail(QStringLiteral("cannot save the window to %1").arg(file));
            return false;
        }
        say(QStringLiteral("saved %1 (%2×%3) to %4")
                .arg(window->objectName())
                .arg(m_shot.width())
                .arg(m_shot.height())
                .arg(file));
        return true;
    }

    bool countColours(const QString &name, int least) {
        QWidget *widget = findShown(name);
        if (m_shot.isNull() || !m_shotWindow || !widget || widget->window() != m_shotWindow) {
            fail(QStringLiteral("no shot of the window of %1").arg(name));
            return false;
        }
        const qreal ratio = m_shot.devicePixelRatio();
        const QRect area(widget->mapTo(m_shotWindow, QPoint(0, 0)), widget->size());
        const QRect pixels =
            QRect(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)), area.size() * ratio) &
            m_shot.rect();
        QSet<QRgb> colours;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                colours.insert(m_shot.pixel(x, y));
        say(QStringLiteral("%1 shows %2 colours").arg(name).arg(colours.size()));
        if (colours.size() < least) {
            fail(QStringLiteral("%1 shows %2 colours, fewer than %3")
                     .arg(name)
                     .arg(colours.size())
                     .arg(least));
            return false;
        }
        return true;
    }

    void fail(const QString &why) {
        m_failed = true;
        m_tick.stop();
        say(QStringLiteral("FAILED after %1 s: %2").arg(seconds(), why));
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            QStringList names;
            for (QWidget *child : top->findChildren<QWidget *>())
                if (!child->objectName().isEmpty() && onScreen(child) &&
                    !child->objectName().startsWith(u"qt_"))
                    names.append(child->objectName());
            names.removeDuplicates();
            say(QStringLiteral("window %1 (%2, “%3”) shows: %4")
                    .arg(top->objectName(), QString::fromUtf8(top->metaObject()->className()),
                         top->windowTitle(), names.join(u' ')));
        }
        QCoreApplication::exit(failureStatus);
    }

    // The widget a step found; its window is remembered apart, as a view may
    // rebuild the widget (a list's row) while its window stays.
    void found(QWidget *widget) {
        m_target = widget;
        m_targetWindow = widget->window();
    }

    // The window of the widget last found, or the window it was in when that
    // widget has gone since.
    QWidget *targetWindow() const { return m_target ? m_target->window() : m_targetWindow.data(); }

    QString seconds() const { return QString::number(m_clock.elapsed() / 1000.0, 'f', 1); }

    QStringList m_steps;
    qsizetype m_next = 0;
    bool m_running = false; // a step is running
    bool m_failed = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
    QElapsedTimer m_stepClock;
    QPointer<QWidget> m_target;       // the widget last found by a step
    QPointer<QWidget> m_targetWindow; // the window it was in
    QPointer<QWidget> m_shotWindow;
    QImage m_shot;
    bool m_asked = false;           // the current step asked for its click or its focus
    std::function<void()> m_effect; // what the step just done does, run once it counts as done
    bool m_effectPending = false;   // that effect waits for its timer
    std::unique_ptr<QProcess> m_process;
    qint64 m_retryAt = 0;
    QString m_output;
};

// Runs as the application object is made; the probe starts with the event loop.
void startProbe() {
    const QString script = qEnvironmentVariable("NUBO_PROBE");
    if (script.isEmpty()) return;
    QTimer::singleShot(0, [script] {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
        say(QStringLiteral("started"));
        new Probe(script);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
