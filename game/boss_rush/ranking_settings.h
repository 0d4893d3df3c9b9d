// Settings of the online ranking: the chat service's accepted webhook hosts
// and the project address its User-Agent header names.
#pragma once

inline constexpr const char *kBrWebhookHosts[] = {"discord.com", "discordapp.com", "ptb.discord.com",
                                                  "canary.discord.com"};
inline constexpr const char kBrProjectAddress[] = "https://tindral.invalid";
