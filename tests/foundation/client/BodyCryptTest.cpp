#include "foundation/client/ClientLib.h"
#include "tests/foundation/client/QtPrinters.h"

#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

const QString kRoomKey = QStringLiteral("R00mKey-16bytes!");
const QString kPlain = QStringLiteral("안녕하세요 / hello 😀");

Json chatMessage()
{
    return { { "mcmd", "imsg" }, { "id", "ID100120240101120000001" }, { "body", kPlain.toStdString() },
        { "bcrp", 0 }, { "rmid", "SM$1001$1" } };
}

// An independent reading (and writing) of the body encryption: Python's
// cryptography package, so a fault shared by our encoder and decoder shows.
const char* const kPeerScript = R"PY(
import base64, hashlib, json, os, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
SALT = "Qm7rTz2vKp4wXn8L"
def msg_key(mid):
    return base64.urlsafe_b64encode(hashlib.sha256((mid + SALT).encode()).digest()).decode()[:16]
def dec(text, key):
    raw = base64.urlsafe_b64decode(text)
    d = Cipher(algorithms.AES(key.encode()), modes.CBC(raw[:16])).decryptor()
    plain = d.update(raw[16:]) + d.finalize()
    return plain[:-plain[-1]].decode()
def enc(text, key):
    data = text.encode(); pad = 16 - len(data) % 16; data += bytes([pad]) * pad
    iv = os.urandom(16)
    e = Cipher(algorithms.AES(key.encode()), modes.CBC(iv)).encryptor()
    return base64.urlsafe_b64encode(iv + e.update(data) + e.finalize()).decode()
req = json.load(sys.stdin)
m, room = req["msg"], req["roomkey"]
text = dec(m["body"], msg_key(m["id"]))
if room:
    text = dec(text, room)
body = enc(req["plain"], room) if room else req["plain"]
print(json.dumps({"read": text, "body": enc(body, msg_key(m["id"]))}))
)PY";

Json peerRoundTrip(const Json& encrypted, const QString& roomKey)
{
    const Json request
        = { { "msg", encrypted }, { "roomkey", roomKey.toStdString() }, { "plain", kPlain.toStdString() } };
    std::string output, errors;
    const int status = testsupport::runProgram(
        "/usr/bin/python3", { "-c", kPeerScript }, request.dump(), &output, &errors);
    EXPECT_EQ(status, 0) << errors;
    return status == 0 ? Json::parse(output) : Json();
}

class BodyEncryption : public testing::TestWithParam<QString> { };

TEST_P(BodyEncryption, PeersReadWhatWeWriteAndWeReadWhatTheyWrite)
{
    const QString roomKey = GetParam();
    Json msg = chatMessage();
    EncryptJsonBodyField(msg, roomKey);

    // "body" and "bcrp" move to the end; "bcrp" is the number 1.
    ASSERT_EQ(msg.size(), 5u);
    EXPECT_EQ(std::prev(msg.end()).key(), "bcrp");
    EXPECT_EQ(std::prev(msg.end(), 2).key(), "body");
    EXPECT_EQ(msg["bcrp"], 1);
    EXPECT_NE(msg["body"], kPlain.toStdString());

    EXPECT_EQ(DecryptJsonBodyField(msg, roomKey), kPlain);

    const Json peer = peerRoundTrip(msg, roomKey.trimmed());
    ASSERT_TRUE(peer.is_object());
    EXPECT_EQ(QString::fromStdString(peer["read"].get<std::string>()), kPlain);

    Json fromPeer = chatMessage();
    fromPeer["body"] = peer["body"];
    fromPeer["bcrp"] = 1;
    EXPECT_EQ(DecryptJsonBodyField(fromPeer, roomKey), kPlain);
}

// Without a room key, with one, and with a blank one (which adds no room layer).
INSTANTIATE_TEST_SUITE_P(RoomKeys, BodyEncryption,
    testing::Values(QString(), kRoomKey, QStringLiteral("   ")),
    [](const testing::TestParamInfo<QString>& param) {
        return param.param.isEmpty()          ? "noRoomKey"
            : param.param.trimmed().isEmpty() ? "blankRoomKey"
                                              : "roomKey";
    });

TEST(BodyDecryption, ReadsEveryStoredForm)
{
    Json plain = chatMessage();
    plain.erase("bcrp");
    EXPECT_EQ(DecryptJsonBodyField(plain, QString()), kPlain);

    // Older secret-room messages: only the room layer, in 8-bit text.
    Json legacy = plain;
    legacy["body"]
        = TPelkoCryptoFmx::AES128CBC_EncryptUrl(QStringLiteral("예전 메시지"), kRoomKey).toStdString();
    EXPECT_EQ(DecryptJsonBodyField(legacy, kRoomKey), QStringLiteral("예전 메시지"));

    // Undecryptable bodies come back as stored.
    Json broken = chatMessage();
    broken["body"] = "not*base64url!";
    broken["bcrp"] = 1;
    EXPECT_EQ(DecryptJsonBodyField(broken, QString()), "not*base64url!");
    EXPECT_EQ(DecryptJsonBodyField(broken, kRoomKey), "not*base64url!");
    // A readable text under a room key stays readable.
    EXPECT_EQ(DecryptJsonBodyField(plain, kRoomKey), kPlain);

    EXPECT_EQ(DecryptJsonBodyField(Json(), kRoomKey), "");
    EXPECT_EQ(DecryptJsonBodyField(Json { { "id", "x" } }, QString()), "");
}

// A body cut short (what a page shows of a long text is read from its start):
// every stored form gives a start of the text, nearly all of what the cut
// body holds, with no character cut in two and no padding.
TEST(BodyDecryption, ACutBodyGivesTheStartOfItsText)
{
    const QString text = (QStringLiteral("회의록 검토 부탁드립니다 / review 😀\n").repeated(200));
    Json plain = chatMessage();
    plain["body"] = text.toStdString();
    plain.erase("bcrp");
    Json legacy = plain;
    legacy["body"]
        = TPelkoCryptoFmx::AES128CBC_EncryptUrl(QStringLiteral("예전 메시지 ").repeated(300), kRoomKey)
              .toStdString();
    Json sent = plain;
    EncryptJsonBodyField(sent, QString());
    Json secret = plain;
    EncryptJsonBodyField(secret, kRoomKey);
    const struct {
        const char* What;
        const Json& Msg;
        QString RoomKey;
        QString Text;
    } forms[] = {
        { "plain", plain, QString(), text },
        { "room layer only, 8-bit", legacy, kRoomKey, QStringLiteral("예전 메시지 ").repeated(300) },
        { "per-message layer", sent, QString(), text },
        { "both layers", secret, kRoomKey, text },
    };
    for (const auto& form : forms) {
        // Cut as the store cuts it: by characters.
        const QString whole = QString::fromStdString(form.Msg["body"].get<std::string>());
        for (const double share : { 1.0, 0.5, 0.1 }) {
            SCOPED_TRACE(std::string(form.What) + " cut to " + std::to_string(share));
            Json cut = form.Msg;
            // Never at a multiple of 4, so that the Base64 text is cut inside a group too.
            const qsizetype length = std::min(whole.size(), qsizetype(double(whole.size()) * share) | 1);
            cut["body"] = whole.left(length).toStdString();
            const QString start = DecryptJsonBodyStart(cut, form.RoomKey);
            EXPECT_TRUE(form.Text.startsWith(start)) << start.right(40).toStdString();
            // Each layer gives up at most two blocks and a Base64 group of what it holds.
            EXPECT_GE(double(start.size()), double(form.Text.size()) * share * 0.5 - 100);
        }
    }
    EXPECT_EQ(DecryptJsonBodyStart(Json(), kRoomKey), "");
}

TEST(BodyEncryption, RoomKeyOfWrongSizeIsRaised)
{
    Json msg = chatMessage();
    EXPECT_THROW(EncryptJsonBodyField(msg, "short"), EQuenzaError);
    Json none;
    EncryptJsonBodyField(none, kRoomKey);
    EXPECT_TRUE(none.is_null());
}

} // namespace
