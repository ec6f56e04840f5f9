// nubo-window-probe: a library preloaded into the real `nubo` (LD_PRELOAD)
// by `scripts/run --headless` and the end-to-end test, which drives the
// running application through its widgets' object names and saves what a
// window shows. It does nothing unless NUBO_PROBE holds a script, one step a
// line, run in order on the GUI thread once the event loop runs:
//
//   wait NAME SECONDS [CLICK]  until a visible widget named NAME is on screen;
//                              meanwhile, the button named CLICK is clicked
//                              once, as soon as it is on screen and enabled
//   settle MS                  lets the application run for MS milliseconds
//   shot FILE                  saves NAME's window as a PNG (the rest of the
//                              line is the file name)
//   colours NAME MIN           the last shot shows at least MIN distinct
//                              colours over the widget NAME
//   quit                       ends the application's event loop (status 0)
//
// Every step reports on stderr, prefixed "nubo-probe:". A step that fails
// prints the named widgets on screen and ends the application with status 3,
// so that a run that never reaches its window fails instead of hanging.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int tickMs = 200;
constexpr int failureStatus = 3;

void say(const QString &line) {
    std::fprintf(stderr, "nubo-probe: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

bool onScreen(const QWidget *widget) {
    return widget->isVisible() && widget->window()->isVisible() && !widget->window()->isMinimized();
}

// The first widget named `name` that is on screen, in the windows' order.
QWidget *findShown(const QString &name) {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && onScreen(top)) return top;
        for (QWidget *child : top->findChildren<QWidget *>(name))
            if (onScreen(child)) return child;
    }
    return nullptr;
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
        while (m_next < m_steps.size()) {
            const QString &line = m_steps.at(m_next);
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            const QString verb = words.value(0);
            bool done = false;
            if (verb == QLatin1String("wait") && words.size() >= 3) {
                done = waitFor(words.at(1), words.at(2).toDouble(), words.value(3));
            } else if (verb == QLatin1String("settle") && words.size() == 2) {
                done = m_stepClock.isValid() && m_stepClock.elapsed() >= words.at(1).toInt();
                if (!m_stepClock.isValid()) m_stepClock.start();
            } else if (verb == QLatin1String("shot") && words.size() >= 2) {
                done = shoot(line.section(u' ', 1, -1, QString::SectionSkipEmpty));
            } else if (verb == QLatin1String("colours") && words.size() == 3) {
                done = countColours(words.at(1), words.at(2).toInt());
            } else if (verb == QLatin1String("quit") && words.size() == 1) {
                say(QStringLiteral("quitting after %1 s").arg(seconds()));
                m_tick.stop();
                m_next = m_steps.size();
                QCoreApplication::exit(0);
                return;
            } else {
                fail(QStringLiteral("unknown step: %1").arg(line));
                return;
            }
            if (m_failed) return;
            if (!done) return;
            ++m_next;
            m_stepClock.invalidate();
            m_clicked = false;
        }
    }

    bool waitFor(const QString &name, double timeout, const QString &click) {
        if (!m_stepClock.isValid()) m_stepClock.start();
        if (QWidget *shown = findShown(name)) {
            m_target = shown;
            say(QStringLiteral("%1 shown after %2 s").arg(name, seconds()));
            return true;
        }
        if (!click.isEmpty() && !m_clicked) {
            auto *button = qobject_cast<QAbstractButton *>(findShown(click));
            if (button && button->isEnabled()) {
                m_clicked = true;
                say(QStringLiteral("clicking %1 after %2 s").arg(click, seconds()));
                button->click();
            }
        }
        if (m_stepClock.elapsed() > qint64(timeout * 1000)) {
            fail(QStringLiteral("%1 not shown within %2 s").arg(name).arg(timeout));
        }
        return false;
    }

    bool shoot(const QString &file) {
        if (!m_target) {
            fail(QStringLiteral("shot before a wait found a window"));
            return false;
        }
        QWidget *window = m_target->window();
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
            for (int x = pixels.left(); x <= pixels.right(); ++x) colours.insert(m_shot.pixel(x, y));
        say(QStringLiteral("%1 shows %2 colours").arg(name).arg(colours.size()));
        if (colours.size() < least) {
            fail(QStringLiteral("%1 shows %2 colours, fewer than %3").arg(name).arg(colours.size()).arg(least));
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
                if (!child->objectName().isEmpty() && onScreen(child) && !child->objectName().startsWith(u"qt_"))
                    names.append(child->objectName());
            names.removeDuplicates();
            say(QStringLiteral("window %1 (%2) shows: %3")
                    .arg(top->objectName(), QString::fromUtf8(top->metaObject()->className()), names.join(u' ')));
        }
        QCoreApplication::exit(failureStatus);
    }

    QString seconds() const { return QString::number(m_clock.elapsed() / 1000.0, 'f', 1); }

    QStringList m_steps;
    qsizetype m_next = 0;
    bool m_failed = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
    QElapsedTimer m_stepClock;
    QPointer<QWidget> m_target;
    QPointer<QWidget> m_shotWindow;
    QImage m_shot;
    bool m_clicked = false;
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
