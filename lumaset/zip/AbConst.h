// Numbers of the archive reader's messages in the "AB_STRINGS_ENGLISH" table,
// named as in the table's list (MessageLists.h), and the tables' names.
#pragma once

#include <cstdint>

#include "MessageLists.h"

#define AB_MESSAGE_NUMBER(Name, Number, Text) constexpr int32_t Name = Number;
AB_STRINGS_ENGLISH_MESSAGES(AB_MESSAGE_NUMBER)
#undef AB_MESSAGE_NUMBER
