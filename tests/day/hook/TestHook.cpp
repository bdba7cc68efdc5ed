// The day suite's hook inside a running Quenza: loaded with LD_PRELOAD, it
// listens on the local socket named by QUENZA_TEST_HOOK and plays a user's
// mouse and keyboard through QTest on the widgets a request names. One JSON
// request per line, one JSON reply line per request (the ops are listed in
// tests/day/support/HookClient.h).
// Without the variable, or in a process that shows no widgets, it does nothing.
// It also takes over the lookups of host names under ".unanswered.test" (a
// name server that does not answer: tests/support/NameLookups.h).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMetaEnum>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "tests/support/NameLookups.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>

namespace {

const char* const kSocketVariable = "QUENZA_TEST_HOOK";
// The "row" op reads the roles up to Qt::UserRole + this (the views' own roles).
constexpr int kRowRolesPastUser = 32;

// The class a widget really is (our T-classes need not declare Q_OBJECT).
QString DynamicClassName(const QObject* aObject)
{
    // typeid on the dereferenced pointer reads the run-time type, and demangling makes it
    // readable: "8TfrmChat" becomes "TfrmChat". A class inside a namespace keeps its qualification
    // in the result.
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer that the caller owns, so it has to go back through
    // std::free and not delete.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(*aObject).name(), nullptr, nullptr, &status), &std::free);
    // When demangling fails, the meta-object's name stands in: that of the nearest class with
    // Q_OBJECT, which may be a base of the real one.
    return status == 0 && name ? QString::fromLatin1(name.get())
                               : QString::fromLatin1(aObject->metaObject()->className());
}

// inherits() walks the meta-object chain, so "QWebEngineView" also finds classes derived from it.
// The demangled name adds the widget's own class when it has no Q_OBJECT, but only as an exact
// match.
bool IsOfClass(const QObject* aObject, const QString& aClass)
{
    return aObject->inherits(aClass.toLatin1().constData()) || DynamicClassName(aObject) == aClass;
}

// The text that FindTarget compares and Describe reports. Kinds of widget not listed here give an
// empty string, so a request that names a text cannot find them.
QString VisibleText(const QWidget* aWidget)
{
    // Asked before the casts: a top-level widget answers with its title even when it is itself a
    // label or a button.
    if (aWidget->isWindow())
        return aWidget->windowTitle();
    if (const auto* label = qobject_cast<const QLabel*>(aWidget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(aWidget))
        return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(aWidget))
        return line->text();
    if (const auto* edit = qobject_cast<const QTextEdit*>(aWidget))
        return edit->toPlainText();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(aWidget))
        return plain->toPlainText();
    if (const auto* combo = qobject_cast<const QComboBox*>(aWidget))
        return combo->currentText();
    if (const auto* group = qobject_cast<const QGroupBox*>(aWidget))
        return group->title();
    return {};
}

// The list follows Qt's own order, not the stacking on the screen, so a request that could match
// in several windows should name the one it means.
QList<QWidget*> VisibleWindows()
{
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            windows.append(widget);
    return windows;
}

// Global coordinates put widgets of different windows in one system. The "row" op differs: it
// reports rectangles relative to the row's window.
QJsonObject Geometry(const QWidget* aWidget)
{
    const QPoint origin = aWidget->mapToGlobal(QPoint(0, 0));
    return { { QStringLiteral("x"), origin.x() }, { QStringLiteral("y"), origin.y() },
        { QStringLiteral("w"), aWidget->width() }, { QStringLiteral("h"), aWidget->height() } };
}

QJsonArray WindowList()
{
    QJsonArray list;
    for (QWidget* window : VisibleWindows()) {
        QJsonObject entry = Geometry(window);
        entry.insert(QStringLiteral("class"), DynamicClassName(window));
        entry.insert(QStringLiteral("name"), window->objectName());
        entry.insert(QStringLiteral("title"), window->windowTitle());
        entry.insert(QStringLiteral("active"), window->isActiveWindow());
        list.append(entry);
    }
    return list;
}

// A failed request: its reason.
struct THookError {
    // Sent as the reply's "error".
    QString Why;
    // Further members for the reply, such as the open windows when a widget was not found, so a
    // failing test shows what was there.
    QJsonObject Extra;
};

// Visible widgets are filtered by every field the target gives, and a field left out filters
// nothing. An empty target therefore means the first visible window itself. It never returns null:
// no match is thrown as an error, so callers use the result unchecked.
QWidget* FindTarget(const QJsonObject& aRequest)
{
    const QJsonObject target = aRequest.value(QStringLiteral("target")).toObject();
    const QString window = target.value(QStringLiteral("window")).toString();
    const QString name = target.value(QStringLiteral("name")).toString();
    const QString className = target.value(QStringLiteral("class")).toString();
    const QString text = target.value(QStringLiteral("text")).toString();
    // Counts matches across all the windows searched, not anew in each. With index 1 the first
    // match lowers it to 0 and the second is returned.
    int index = target.value(QStringLiteral("index")).toInt(0);
    for (QWidget* top : VisibleWindows()) {
        // A window can be named by object name or by class, so both "frmMainForm" and "TfrmChat"
        // work in this field.
        if (!window.isEmpty() && top->objectName() != window && !IsOfClass(top, window))
            continue;
        // The window is a candidate before its descendants, so a filter that it meets itself picks
        // it first.
        QList<QWidget*> candidates { top };
        candidates.append(top->findChildren<QWidget*>());
        for (QWidget* widget : candidates) {
            if (!widget->isVisible())
                continue;
            if (!name.isEmpty() && widget->objectName() != name)
                continue;
            if (!className.isEmpty() && !IsOfClass(widget, className))
                continue;
            if (!text.isEmpty() && !VisibleText(widget).contains(text))
                continue;
            // Reached only by widgets that passed all the filters, so the index drops once per
            // match. A negative index never gets to 0 and ends in the error below.
            if (index-- == 0)
                return widget;
        }
    }
    throw THookError { QStringLiteral("no such widget"), { { QStringLiteral("windows"), WindowList() } } };
}

// For ops that need one kind of widget. The target may be that widget or a container around it.
template <typename T> T* FindTargetAs(const QJsonObject& aRequest, const char* aWhat)
{
    QWidget* widget = FindTarget(aRequest);
    if (auto* typed = qobject_cast<T*>(widget))
        return typed;
    // A container is accepted only when it holds exactly one such widget. With two or more the
    // request fails, as there is no telling which was meant.
    const QList<T*> inside = widget->findChildren<T*>();
    if (inside.size() == 1)
        return inside.constFirst();
    throw THookError { QStringLiteral("the widget is no %1").arg(QLatin1String(aWhat)), {} };
}

// Where input for a widget goes: a web view takes it through its render widget.
QWidget* InputReceiver(QWidget* aWidget)
{
    // The view has no focus proxy while it has no render widget, and input then goes to the view
    // itself.
    if (qobject_cast<QWebEngineView*>(aWidget) && aWidget->focusProxy())
        return aWidget->focusProxy();
    return aWidget;
}

// Where a drag under the mouse arrives: a scroll area's viewport, a web view's render widget.
QWidget* DropReceiver(QWidget* aWidget)
{
    // Events sent straight to a widget skip Qt's search for the child under the pointer, so the
    // viewport has to be picked here. Without it a scroll area's frame would get the drag.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(aWidget))
        return area->viewport();
    return InputReceiver(aWidget);
}

// A request without "modifiers" gives none. An unknown name is refused, since dropping it would
// send a different key combination than the test asked for.
Qt::KeyboardModifiers Modifiers(const QJsonObject& aRequest)
{
    Qt::KeyboardModifiers modifiers;
    for (const QJsonValue value : aRequest.value(QStringLiteral("modifiers")).toArray()) {
        const QString name = value.toString();
        if (name == QLatin1String("ctrl"))
            modifiers |= Qt::ControlModifier;
        else if (name == QLatin1String("shift"))
            modifiers |= Qt::ShiftModifier;
        else if (name == QLatin1String("alt"))
            modifiers |= Qt::AltModifier;
        else if (name == QLatin1String("meta"))
            modifiers |= Qt::MetaModifier;
        else
            throw THookError { QStringLiteral("unknown modifier ") + name, {} };
    }
    return modifiers;
}

// Brings a widget's window forward and gives the widget the keyboard.
void Focus(QWidget* aWidget)
{
    // The window is activated first because setFocus takes effect only once the widget's window is
    // the active one.
    aWidget->window()->raise();
    aWidget->window()->activateWindow();
    aWidget->setFocus(Qt::OtherFocusReason);
}

// aPos is in the widget's own coordinates, and the events carry no keyboard modifiers.
void Click(QWidget* aWidget, QPoint aPos, Qt::MouseButton aButton, bool aDouble)
{
    if (aDouble)
        QTest::mouseDClick(aWidget, aButton, {}, aPos);
    else
        QTest::mouseClick(aWidget, aButton, {}, aPos);
}

// Types aText: ASCII as the keys that make it, any other character (Hangul,
// an emoji's surrogate pair) as a key event carrying only its text, as an
// input method delivers it. QTest::keyClicks knows no key for those.
void TypeText(QWidget* aWidget, const QString& aText)
{
    // A key can close the window and delete the widget while the text is still being typed. The
    // pointer then turns null and the loop stops.
    QPointer<QWidget> widget(aWidget);
    for (int i = 0; i < aText.size() && widget; ++i) {
        const QChar c = aText.at(i);
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        // A surrogate pair has to travel in one event, as half of it is no character. In "a😀",
        // three code units, 'a' goes at 0 and the pair at 1 with length 2. A high surrogate that
        // ends the text goes alone.
        const int length = c.isHighSurrogate() && i + 1 < aText.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, aText.mid(i, length), Qt::NoModifier);
        // The loop adds one itself, so only the pair's second unit is skipped here.
        i += length - 1;
    }
}

// Lists the rows depth first, each parent before its children, with the path of row numbers from
// the view's root: [2, 0] is the first child of the third row. It reads the model and not the
// view, so rows in collapsed branches are listed too.
void AddRows(
    const QAbstractItemModel* aModel, const QModelIndex& aParent, QList<int> aPath, QJsonArray& aRows)
{
    for (int row = 0; row < aModel->rowCount(aParent); ++row) {
        // Each row extends its own copy, so siblings do not see each other's steps.
        QList<int> path = aPath;
        path.append(row);
        QJsonArray texts;
        for (int column = 0; column < aModel->columnCount(aParent); ++column)
            texts.append(aModel->index(row, column, aParent).data(Qt::DisplayRole).toString());
        QJsonArray jsonPath;
        for (int step : path)
            jsonPath.append(step);
        // "text" is the first column alone, for the usual comparison, and "texts" holds all
        // columns. A model without columns gives an empty "text".
        aRows.append(QJsonObject { { QStringLiteral("path"), jsonPath },
            { QStringLiteral("text"), texts.isEmpty() ? QString() : texts.at(0).toString() },
            { QStringLiteral("texts"), texts } });
        // Children are looked for under column 0, where Qt's tree views expect them.
        const QModelIndex index = aModel->index(row, 0, aParent);
        if (aModel->hasChildren(index))
            AddRows(aModel, index, path, aRows);
    }
}

// Which row a request names: the first (or the skip-th after it) whose text
// holds aText, or equals it when exact.
struct TRowMatch {
    // An empty text without Exact is contained in everything, so it matches the first cell met.
    QString Text;
    bool Exact = false;
    // Matches still to be passed over. FindRow counts it down as it searches, so a TRowMatch
    // serves one search.
    int Skip = 0;

    bool Holds(const QString& aShown) const { return Exact ? aShown == Text : aShown.contains(Text); }
};

// Searches in the order AddRows lists, but looks at every column, so matches are counted by cell.
// aMatch goes by reference to keep one count through the whole recursion: matches used up inside a
// branch stay used up for the rows after it.
QModelIndex FindRow(const QAbstractItemModel* aModel, const QModelIndex& aParent, TRowMatch& aMatch)
{
    for (int row = 0; row < aModel->rowCount(aParent); ++row) {
        for (int column = 0; column < aModel->columnCount(aParent); ++column) {
            const QModelIndex index = aModel->index(row, column, aParent);
            // The count is touched only when the text holds. With Skip 1 the first matching cell
            // lowers it to 0 and the second is returned.
            if (aMatch.Holds(index.data(Qt::DisplayRole).toString()) && aMatch.Skip-- == 0)
                return index;
        }
        const QModelIndex first = aModel->index(row, 0, aParent);
        if (aModel->hasChildren(first)) {
            const QModelIndex inside = FindRow(aModel, first, aMatch);
            if (inside.isValid())
                return inside;
        }
    }
    // The invalid index tells the calling level to go on with its next row, and RowInView that no
    // row was found.
    return {};
}

// Serves the requests on the application's own thread, where widgets may be touched. A
// connection's lines go through readRequests to handle, which answers through the reply function
// it is given: at once, or later for a script.
class TTestHook : public QObject {
public:
    TTestHook(const QString& aPath, QObject* aParent)
        : QObject(aParent)
    {
        // A socket file left behind by a process that was killed would make listen fail, so it is
        // removed first.
        QLocalServer::removeServer(aPath);
        // Limits connections to the user who runs the program. It has to be set before listen,
        // which creates the socket with these rights.
        FServer.setSocketOptions(QLocalServer::UserAccessOption);
        // A failure to listen is only reported, and the program then runs on without the hook.
        if (!FServer.listen(aPath)) {
            qWarning(
                "test hook: cannot listen on %s: %s", qPrintable(aPath), qPrintable(FServer.errorString()));
            return;
        }
        connect(&FServer, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QLocalSocket* socket = FServer.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    using TReply = std::function<void(const QJsonObject&)>;

    void readRequests(QLocalSocket* aSocket)
    {
        // Takes complete lines only. The start of a longer request stays in the socket's buffer
        // until a later readyRead brings its end.
        while (aSocket->canReadLine()) {
            const QByteArray line = aSocket->readLine();
            QJsonParseError error {};
            // Valid JSON that is no object gives an empty object here, which handle refuses as an
            // unknown op.
            const QJsonObject request = QJsonDocument::fromJson(line, &error).object();
            // The id comes back in the reply so that the client can pair the two, as a script's
            // answer may come after those to later requests.
            const QJsonValue id = request.value(QStringLiteral("id"));
            // The reply function can outlive the connection, as when a script finishes after the
            // client has gone. The answer is then dropped.
            QPointer<QLocalSocket> socket(aSocket);
            const TReply reply = [socket, id](const QJsonObject& aAnswer) {
                if (!socket)
                    return;
                QJsonObject answer = aAnswer;
                answer.insert(QStringLiteral("id"), id);
                // Compact JSON holds no raw line break, so the newline marks the end of the reply.
                socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                // Pushes the reply out now: the input that follows may end the program before the
                // event loop would write it.
                socket->flush();
            };
            if (error.error != QJsonParseError::NoError) {
                reply(Failure({ QStringLiteral("not a JSON object: ") + error.errorString(), {} }));
                continue;
            }
            // Exceptions must not pass through Qt's signal delivery, so failures stop here. The
            // ops throw only before they reply, which keeps it to one reply per request.
            try {
                handle(request, reply);
            } catch (const THookError& failure) {
                reply(Failure(failure));
            }
        }
    }

    static QJsonObject Failure(const THookError& aError)
    {
        QJsonObject answer = aError.Extra;
        // Inserted after Extra was copied, so nothing in Extra can replace "ok" or "error".
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("error"), aError.Why);
        return answer;
    }

    static QJsonObject Success(QJsonObject aAnswer = {})
    {
        aAnswer.insert(QStringLiteral("ok"), true);
        return aAnswer;
    }

    // Input may open a modal dialog or a menu whose event loop runs until the
    // user answers: the reply goes first, the input follows from the event loop.
    static void ReplyThenDo(const TReply& aReply, QWidget* aWidget, std::function<void(QWidget*)> aInput)
    {
        // This "ok" means that the target was found and the input is on its way, not that it had
        // an effect. A test has to wait for the effect with a further request.
        aReply(Success());
        // With the widget as its context the timer does not fire once the widget is deleted, which
        // can happen between the reply and the input.
        QTimer::singleShot(0, aWidget, [widget = QPointer<QWidget>(aWidget), input = std::move(aInput)] {
            if (widget)
                input(widget);
        });
    }

    // Picks the op by name. Whatever can fail is checked before the reply, as a THookError thrown
    // from input that runs later would have no request left to answer.
    void handle(const QJsonObject& aRequest, const TReply& aReply)
    {
        const QString op = aRequest.value(QStringLiteral("op")).toString();
        if (op == QLatin1String("pid"))
            return aReply(Success({ { QStringLiteral("pid"), QCoreApplication::applicationPid() } }));
        if (op == QLatin1String("holdEnd")) {
            // Qt calls post routines while the application object is destroyed, so the program
            // runs as usual until it quits and hangs only then.
            qAddPostRoutine(HoldTheEnd);
            return aReply(Success());
        }
        if (op == QLatin1String("lookups"))
            return aReply(Success({ { QStringLiteral("waiting"), testsupport::lookups::Waiting() } }));
        if (op == QLatin1String("windows"))
            return aReply(Success({ { QStringLiteral("windows"), WindowList() } }));
        if (op == QLatin1String("parkPointer")) {
            // The display's one pointer, to the screen's corner: a row under it
            // would be drawn hovered, and that changes as other windows come and go.
            const QPoint corner = QGuiApplication::primaryScreen()->geometry().bottomRight();
            QCursor::setPos(corner);
            return aReply(
                Success({ { QStringLiteral("x"), corner.x() }, { QStringLiteral("y"), corner.y() } }));
        }
        if (op == QLatin1String("find"))
            return aReply(Success(Describe(FindTarget(aRequest))));
        if (op == QLatin1String("click"))
            return click(aRequest, aReply);
        if (op == QLatin1String("type")) {
            const QString text = aRequest.value(QStringLiteral("text")).toString();
            return ReplyThenDo(aReply, InputReceiver(FindTarget(aRequest)), [text](QWidget* aWidget) {
                Focus(aWidget);
                TypeText(aWidget, text);
            });
        }
        if (op == QLatin1String("key"))
            return key(aRequest, aReply);
        if (op == QLatin1String("rows")) {
            const auto* view = FindTargetAs<QAbstractItemView>(aRequest, "item view");
            QJsonArray rows;
            // A view without a model gives an empty list, not an error.
            if (view->model())
                AddRows(view->model(), view->rootIndex(), {}, rows);
            return aReply(Success({ { QStringLiteral("rows"), rows } }));
        }
        if (op == QLatin1String("activateRow"))
            return activateRow(aRequest, aReply);
        if (op == QLatin1String("row"))
            return row(aRequest, aReply);
        if (op == QLatin1String("contextMenu"))
            return contextMenu(aRequest, aReply);
        if (op == QLatin1String("drop"))
            return drop(aRequest, aReply);
        if (op == QLatin1String("js"))
            return runScript(aRequest, aReply);
        if (op == QLatin1String("grab")) {
            const QString file = aRequest.value(QStringLiteral("file")).toString();
            // The target only picks the window: the picture shows the whole of it, also when a
            // widget inside was named.
            if (!FindTarget(aRequest)->window()->grab().save(file, "PNG"))
                throw THookError { QStringLiteral("cannot write ") + file, {} };
            return aReply(Success());
        }
        if (op == QLatin1String("menu"))
            return aReply(Success({ { QStringLiteral("items"), MenuItems(VisibleMenu()) } }));
        if (op == QLatin1String("menuTrigger"))
            return menuTrigger(aRequest, aReply);
        // A request with no "op" ends here too, with an empty name in the error.
        throw THookError { QStringLiteral("unknown op ") + op, {} };
    }

    // A part of the application's end that never returns.
    static void HoldTheEnd()
    {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

    static QJsonObject Describe(const QWidget* aWidget)
    {
        QJsonObject answer = Geometry(aWidget);
        answer.insert(QStringLiteral("class"), DynamicClassName(aWidget));
        answer.insert(QStringLiteral("name"), aWidget->objectName());
        answer.insert(QStringLiteral("text"), VisibleText(aWidget));
        answer.insert(QStringLiteral("visible"), aWidget->isVisible());
        answer.insert(QStringLiteral("enabled"), aWidget->isEnabled());
        const auto* button = qobject_cast<const QAbstractButton*>(aWidget);
        // False for any widget that is not a button, so the member is present in every answer.
        answer.insert(QStringLiteral("checked"), button && button->isChecked());
        return answer;
    }

    static void click(const QJsonObject& aRequest, const TReply& aReply)
    {
        // Resolved before the position is worked out, since x and y count from the corner of the
        // widget that gets the event.
        QWidget* widget = InputReceiver(FindTarget(aRequest));
        const QPoint centre = widget->rect().center();
        // Each coordinate falls back to the centre by itself. In a widget of 100 by 40, x 10
        // without y gives (10, 19), as Qt's centre of rows 0 to 39 is 19.
        const QPoint pos(aRequest.value(QStringLiteral("x")).toInt(centre.x()),
            aRequest.value(QStringLiteral("y")).toInt(centre.y()));
        // Anything but "right", a missing button included, is a left click.
        const Qt::MouseButton button
            = aRequest.value(QStringLiteral("button")).toString() == QLatin1String("right") ? Qt::RightButton
                                                                                            : Qt::LeftButton;
        const bool twice = aRequest.value(QStringLiteral("double")).toBool();
        ReplyThenDo(
            aReply, widget, [pos, button, twice](QWidget* aWidget) { Click(aWidget, pos, button, twice); });
    }

    static void key(const QJsonObject& aRequest, const TReply& aReply)
    {
        // Qt's enumerator names are used, so "Return" becomes "Key_Return". Case counts: "return"
        // is unknown.
        const QString name = QStringLiteral("Key_") + aRequest.value(QStringLiteral("key")).toString();
        bool known = false;
        const int value = QMetaEnum::fromType<Qt::Key>().keyToValue(name.toLatin1().constData(), &known);
        if (!known)
            throw THookError { QStringLiteral("unknown key ") + name, {} };
        const Qt::KeyboardModifiers modifiers = Modifiers(aRequest);
        ReplyThenDo(aReply, InputReceiver(FindTarget(aRequest)), [value, modifiers](QWidget* aWidget) {
            Focus(aWidget);
            QTest::keyClick(aWidget, Qt::Key(value), modifiers);
        });
    }

    // The first row showing the request's "text", expanded and scrolled into view.
    static QModelIndex RowInView(QAbstractItemView* aView, const QJsonObject& aRequest)
    {
        const QString text = aRequest.value(QStringLiteral("text")).toString();
        // "nth" counts from 0, so 1 means the second match.
        TRowMatch match { text, aRequest.value(QStringLiteral("exact")).toBool(),
            aRequest.value(QStringLiteral("nth")).toInt(0) };
        const QModelIndex index
            = aView->model() ? FindRow(aView->model(), aView->rootIndex(), match) : QModelIndex();
        if (!index.isValid())
            throw THookError { QStringLiteral("no row shows ") + text, {} };
        // A row inside a collapsed branch has no rectangle, so its ancestors are opened before its
        // place is asked for.
        if (auto* tree = qobject_cast<QTreeView*>(aView))
            for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                tree->expand(parent);
        aView->scrollTo(index);
        // Clicks go to the row's centre, so that point has to lie in the viewport. Otherwise the
        // input would miss the row while the request still succeeded.
        if (!aView->viewport()->rect().contains(aView->visualRect(index).center()))
            throw THookError { QStringLiteral("the row is not in view: ") + text, {} };
        return index;
    }

    static void activateRow(const QJsonObject& aRequest, const TReply& aReply)
    {
        auto* view = FindTargetAs<QAbstractItemView>(aRequest, "item view");
        // RowInView runs first and scrolls, and only then is the rectangle read: one taken earlier
        // would be out of date.
        const QPoint pos = view->visualRect(RowInView(view, aRequest)).center();
        const bool twice = aRequest.value(QStringLiteral("double")).toBool();
        ReplyThenDo(aReply, view->viewport(), [pos, twice](QWidget* aViewport) {
            // The plain click comes first in both cases, so a double click lands on a row that has
            // already had an ordinary one, as with a real mouse.
            Click(aViewport, pos, Qt::LeftButton, false);
            if (twice)
                QTest::mouseDClick(aViewport, Qt::LeftButton, {}, pos);
        });
    }

    // What a row holds in every role up to the view's own ones (as text, where
    // the value has one) and where it is drawn in its window.
    static void row(const QJsonObject& aRequest, const TReply& aReply)
    {
        auto* view = FindTargetAs<QAbstractItemView>(aRequest, "item view");
        const QModelIndex index = RowInView(view, aRequest);
        QJsonObject roles;
        // Runs from role 0 to 288, as Qt::UserRole is 256. The decimal number is the key in the
        // reply, so "0" holds the displayed text. Roles without a value, or with one that has no
        // text form, are left out.
        for (int role = Qt::DisplayRole; role <= Qt::UserRole + kRowRolesPastUser; ++role) {
            const QVariant value = index.data(role);
            if (value.isValid() && value.canConvert<QString>())
                roles.insert(QString::number(role), value.toString());
        }
        // visualRect speaks in the viewport's coordinates, so the mapping starts there and not at
        // the view, whose frame and header would shift the result.
        const auto inWindow = [view](const QRect& aRect) {
            const QPoint origin = view->viewport()->mapTo(view->window(), aRect.topLeft());
            return QJsonObject { { QStringLiteral("x"), origin.x() }, { QStringLiteral("y"), origin.y() },
                { QStringLiteral("w"), aRect.width() }, { QStringLiteral("h"), aRect.height() } };
        };
        aReply(Success({ { QStringLiteral("roles"), roles },
            { QStringLiteral("rect"), inWindow(view->visualRect(index)) },
            { QStringLiteral("viewport"), inWindow(view->viewport()->rect()) } }));
    }

    // The context menu a right click asks for (the platform sends it, QTest
    // does not): at the request's row of an item view, else at x/y or the centre.
    static void contextMenu(const QJsonObject& aRequest, const TReply& aReply)
    {
        QWidget* widget = FindTarget(aRequest);
        QPoint pos = widget->rect().center();
        // A "text" in the request itself names a row, while one inside "target" names a widget.
        if (aRequest.contains(QStringLiteral("text"))) {
            auto* view = FindTargetAs<QAbstractItemView>(aRequest, "item view");
            pos = view->visualRect(RowInView(view, aRequest)).center();
            // The row's position counts from the viewport, so the event has to go there as well.
            widget = view->viewport();
        } else {
            pos = QPoint(aRequest.value(QStringLiteral("x")).toInt(pos.x()),
                aRequest.value(QStringLiteral("y")).toInt(pos.y()));
        }
        ReplyThenDo(aReply, widget, [pos](QWidget* aWidget) {
            // The position is given twice: the local one finds what was clicked, and the global
            // one is where a handler usually opens its menu.
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, aWidget->mapToGlobal(pos));
            QCoreApplication::sendEvent(aWidget, &event);
        });
    }

    static void drop(const QJsonObject& aRequest, const TReply& aReply)
    {
        QList<QUrl> urls;
        for (const QJsonValue file : aRequest.value(QStringLiteral("files")).toArray())
            urls.append(QUrl::fromLocalFile(file.toString()));
        ReplyThenDo(aReply, DropReceiver(FindTarget(aRequest)), [urls](QWidget* aWidget) {
            // Can live on the stack because sendEvent returns only after the event is handled, and
            // all three events end within this function.
            QMimeData data;
            data.setUrls(urls);
            const QPoint pos = aWidget->rect().center();
            const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
            // The events follow the order of a real drag, since a widget decides on entering
            // whether it takes the data. The drop is sent even if it refused.
            QDragEnterEvent enter(pos, actions, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(aWidget, &enter);
            QDragMoveEvent move(pos, actions, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(aWidget, &move);
            QDropEvent dropped(QPointF(pos), actions, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(aWidget, &dropped);
            // The reply has already gone, so a refusal can only be logged. The test notices it by
            // the missing effect.
            if (!enter.isAccepted() || !dropped.isAccepted())
                qWarning("test hook: %s took no drop", qPrintable(DynamicClassName(aWidget)));
        });
    }

    static void runScript(const QJsonObject& aRequest, const TReply& aReply)
    {
        QWebEngineView* view = FindTargetAs<QWebEngineView>(aRequest, "web view");
        // The page runs the script in its own process, so the reply comes from the callback, after
        // this function has returned. The main world is the one the page's own scripts use, so
        // their globals can be reached. A script without a result answers null.
        view->page()->runJavaScript(aRequest.value(QStringLiteral("script")).toString(),
            QWebEngineScript::MainWorld, [aReply](const QVariant& aResult) {
                aReply(Success({ { QStringLiteral("result"), QJsonValue::fromVariant(aResult) } }));
            });
    }

    static QMenu* VisibleMenu()
    {
        // The active popup comes first: with a submenu open, that is the one the user would be
        // choosing from.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            return menu;
        for (QWidget* window : VisibleWindows())
            if (auto* menu = qobject_cast<QMenu*>(window))
                return menu;
        // Thrown instead of returning null, so callers use the menu unchecked. A test that waits
        // for a menu simply asks again.
        throw THookError { QStringLiteral("no menu is open"),
            { { QStringLiteral("windows"), WindowList() } } };
    }

    static QJsonArray MenuItems(const QMenu* aMenu)
    {
        QJsonArray items;
        // Hidden actions and separators are left out, as the user cannot choose them. Disabled
        // ones stay, marked by "enabled".
        for (const QAction* action : aMenu->actions())
            if (action->isVisible() && !action->isSeparator())
                items.append(QJsonObject { { QStringLiteral("text"), action->text() },
                    { QStringLiteral("enabled"), action->isEnabled() } });
        return items;
    }

    static void menuTrigger(const QJsonObject& aRequest, const TReply& aReply)
    {
        QMenu* menu = VisibleMenu();
        const QString text = aRequest.value(QStringLiteral("text")).toString();
        for (QAction* action : menu->actions()) {
            // The text has to be equal, not just contained, and is compared in the same raw form
            // that MenuItems reports.
            if (!action->isVisible() || action->isSeparator() || action->text() != text)
                continue;
            // A click on a disabled item would do nothing while the request succeeded, so it is
            // refused here.
            if (!action->isEnabled())
                throw THookError { QStringLiteral("the item is disabled: ") + text, {} };
            // The item is clicked at its place in the menu and not triggered directly, so the menu
            // closes and acts as it does for a user.
            const QPoint pos = menu->actionGeometry(action).center();
            return ReplyThenDo(
                aReply, menu, [pos](QWidget* aMenu) { QTest::mouseClick(aMenu, Qt::LeftButton, {}, pos); });
        }
        throw THookError { QStringLiteral("no item ") + text,
            { { QStringLiteral("items"), MenuItems(menu) } } };
    }

    QLocalServer FServer;
};

void StartTestHook()
{
    const QString path = qEnvironmentVariable(kSocketVariable);
    // Programs this one starts (the companion, the web engine's helpers) run without the hook.
    qunsetenv(kSocketVariable);
    // The library is already loaded here, so this changes only processes started later. It comes
    // before the check below and so applies even where no hook is started.
    qunsetenv("LD_PRELOAD");
    // A process with a plain QCoreApplication has no widgets to drive, and the cast gives null for
    // it.
    if (path.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The application object owns the hook and deletes it, with its server, at its own end.
    new TTestHook(path, QCoreApplication::instance());
}

} // namespace

// Qt calls the function while the application object is being set up. That gets the hook started
// without a line in the program's own code, and gives StartTestHook an instance to look at.
Q_COREAPP_STARTUP_FUNCTION(StartTestHook)
