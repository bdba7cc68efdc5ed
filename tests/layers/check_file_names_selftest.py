#!/usr/bin/python3
"""The file name check itself: it must name a header whose class does not
carry the file's name, however the class is declared, and pass the headers
named after their class or their role."""

import importlib.util
import os
import sys
import tempfile

spec = importlib.util.spec_from_file_location(
    "check_file_names", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_file_names.py"))
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

# (header, text, flagged)
CASES = [
    # One class: named after it, less its prefix.
    ("core/session/DomainAdmin.h", "class TDomainAdmin {\n};\n", False),
    ("core/session/Admin.h", "class TDomainAdmin {\n};\n", True),
    ("ui/main/Login.h", "class TfmLogin : public QWidget {\n    Q_OBJECT\n};\n", False),
    ("ui/main/FrameLogin.h", "class TfmLogin : public QWidget {\n    Q_OBJECT\n};\n", True),
    # A class keeps the documents' misspelling; its file is spelt right.
    ("ui/main/ConfirmInviteSecretRoom.h", "class TfrmComfirmInviteSecretRoom {\n};\n", False),
    ("ui/main/ComfirmInviteSecretRoom.h", "class TfrmComfirmInviteSecretRoom {\n};\n", True),
    ("ui/main/MainForm.h", "class TfrmMainForm : public QWidget {\n};\n", False),
    ("ui/chat/ChatView.h", "class TFrameChatView : public QWidget {\n};\n", False),
    ("ui/chat/FrameChatView.h", "class TFrameChatView : public QWidget {\n};\n", False),
    ("core/room/ChatRoomOwner.h", "class IChatRoomOwner {\npublic:\n    virtual ~IChatRoomOwner() = default;\n};\n",
     False),
    ("foundation/base/QuenzaError.h", "class EQuenzaError : public std::runtime_error {\n};\n", False),
    ("foundation/base/Exception.h", "class EQuenzaError : public std::runtime_error {\n};\n", True),
    # The class named after the file beside its helpers.
    ("ui/buddy/Roster.h", "struct TRosterServices {\n};\nclass TRow {\n};\nclass TfmRoster {\n};\n", False),
    ("ui/buddy/Roster.h", "struct TRoster {\n};\nclass TRosterView {\n};\n", False),
    ("core/orgchart/GWTimer.h", "template <typename T>\nclass TGWTimerList {\n};\nclass TGWTimer {\n};\n", False),
    ("core/orgchart/GWTimers.h", "template <typename T>\nclass TGWTimerList {\n};\nclass TGWTimer {\n};\n", True),
    # Classes inside a namespace are declared at the top level all the same.
    ("comm/sync/Foo.h", "namespace quenza {\nnamespace detail {\nclass TFoo {\n};\n}\n}\n", False),
    ("comm/sync/Bar.h", "namespace quenza {\nclass TFoo {\n};\n}\n", True),
    # No class: named after its role.
    ("comm/sync/SyncQuery.h", "struct TSyncAnswer {\n    int Result = 0;\n};\nTSyncAnswer PostSyncQuery();\n",
     False),
    ("core/store/Enums.h", "enum class ESide {\n    Left,\n};\nenum class EState : int { On };\n", False),
    ("core/store/Forward.h", "class TDbMgr;\nclass TChatRoom;\nvoid Open(TDbMgr* aDb);\n", False),
    # A class mentioned only in comments or texts declares nothing.
    ("ui/chat/Bar.h", "// class TBar {\n/* class TBar {\n}; */\nconst char* kText = \"class TBar {\";\n", False),
    ("ui/chat/Bar.h", "// TBar lives here\nclass TFoo {\n};\n", True),
    # Nested classes and members do not count.
    ("ui/chat/Outer.h", "class TOuter {\n    class TInner {\n    };\n};\n", False),
    ("ui/chat/Inner.h", "class TOuter {\n    class TInner {\n    };\n};\n", True),
    ("ui/chat/Bar.h", "class TFoo {\npublic:\n    void A();\n    void B();\n    int C() { return 0; }\n};\n", True),
    # A library of free functions is named after its role; one factory beside
    # a window does not make the window's header a library.
    ("foundation/platform/PlatformUtil.h",
     "class TQtClipboard {\n};\nvoid A();\nint B(int a,\n      int b);\ninline int C() { return 1; }\n", False),
    ("ui/chat/ChatForm.h", "struct TChatFormServices {\n};\nTChatFormServices DesktopChatFormServices();\n"
     "class TfrmChat {\n};\n", True),
    ("ui/chat/Bar.h", "class TFoo {\n};\nQ_DECLARE_METATYPE(TFoo)\nint kLimit = Limit(3);\nusing TFn = void (*)(int);\n",
     True),
    # The collections of peer classes pass as listed.
    ("ui/roomlist/ExportDialogs.h", "class TExportDialogBase {\n};\nclass TfrmExportRoomMsg {\n};\n", False),
    ("ui/roomlist/OtherDialogs.h", "class TExportDialogBase {\n};\nclass TfrmExportRoomMsg {\n};\n", True),
]


def main():
    failures = 0
    for path, text, flagged in CASES:
        problem = checker.check_header(path, text)
        if bool(problem) != flagged:
            print(f"{path} with {text!r}: expected {'a problem' if flagged else 'none'}, got {problem!r}")
            failures += 1

    # On a tree, each misnamed header is named once, and so is a listed
    # collection that no longer exists, so the list cannot grow stale.
    with tempfile.TemporaryDirectory() as root:
        for path, text in [("ui/main/FrameLogin.h", "class TfmLogin {\n};\n"), ("ui/main/Login.cpp", "class TX {\n};\n"),
                           ("tests/ui/Helper.h", "class TOther {\n};\n")]:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as source:
                source.write(text)
        problems = checker.check(root)
        expected = ["ui/main/FrameLogin.h:"] + [f"{listed}:" for listed in sorted(checker.PEER_COLLECTIONS)]
        got = [problem.split(" ")[0] for problem in problems]
        if got != expected:
            print(f"tree check: expected {expected}, got {problems}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
