#pragma once

// What a desktop notification tells of a message that arrives unseen.
enum class NotifyMode
{
    Preview, // who sent it and its first words
    Sender,  // who sent it only, for screens that others can see
    Off      // no notifications at all
};
