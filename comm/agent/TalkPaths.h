#pragma once
// The messaging server's REST paths that more than one part of the client posts to.
namespace talkpath {
inline constexpr char kPublishMsg[] = "/talkex/publishmsg";
inline constexpr char kPublishProfile[] = "/talkex/publishprofile";
} // namespace talkpath
