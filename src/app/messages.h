/*
 * Holds only constants: message box texts and flags, and two event names. The Japanese texts are
 * written as escapes so that they do not depend on the source file's encoding; the readable
 * comment above each must be changed along with it.
 */
#pragma once
// Every text the program shows, and the flags it shows them with.
#include "platform/window.h"

namespace morwick::app {

inline constexpr WCHAR kCaption[] = TEXT("Morwick");

// MB_OK is 0, so the value is the icon's bit alone.
inline constexpr UINT kFailureFlags = MB_OK | MB_ICONHAND;             // 0x10
inline constexpr UINT kNoticeFlags = MB_OK | MB_ICONASTERISK;          // 0x40
// MB_OKCANCEL (0x1) plus the question icon (0x20); the box can return IDOK or IDCANCEL.
inline constexpr UINT kQuestionFlags = MB_OKCANCEL | MB_ICONQUESTION;  // 0x21

// CreateEvent失敗
inline constexpr WCHAR kCreateEventFailedText[] = TEXT("CreateEvent\u5931\u6557");
// 常駐を解除しました。
inline constexpr WCHAR kRemovedText[] =
    TEXT("\u5E38\u99D0\u3092\u89E3\u9664\u3057\u307E\u3057\u305F\u3002");
// 電話アプリが見つかりませんでした。
inline constexpr WCHAR kPhoneNotFoundText[] =
    TEXT("\u96FB\u8A71\u30A2\u30D7\u30EA\u304C\u898B\u3064\u304B\u308A\u307E\u305B\u3093")
        TEXT("\u3067\u3057\u305F\u3002");
// 電話アプリのサブクラス化に失敗しました。
inline constexpr WCHAR kSubclassFailedText[] =
    TEXT("\u96FB\u8A71\u30A2\u30D7\u30EA\u306E\u30B5\u30D6\u30AF\u30E9\u30B9\u5316")
        TEXT("\u306B\u5931\u6557\u3057\u307E\u3057\u305F\u3002");
// 常駐を解除できませんでした。
inline constexpr WCHAR kRemoveFailedText[] =
    TEXT("\u5E38\u99D0\u3092\u89E3\u9664\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F")
        TEXT("\u3002");
// 電話アプリが見つかりません。\r\n再度検索しますか？
inline constexpr WCHAR kSearchAgainText[] =
    TEXT("\u96FB\u8A71\u30A2\u30D7\u30EA\u304C\u898B\u3064\u304B\u308A\u307E\u305B\u3093")
        TEXT("\u3002\r\n\u518D\u5EA6\u691C\u7D22\u3057\u307E\u3059\u304B\uFF1F");

// Not a shown text: code that means the same named event must use exactly this spelling.
inline constexpr WCHAR kRemoveEventName[] = TEXT("MorwickRemoveEvent");
inline constexpr WCHAR kFinderEventName[] = TEXT("MorwickWaitingForDenwaApp");

}  // namespace morwick::app
