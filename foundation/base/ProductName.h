#pragma once
// The product's name as users see it: window titles, dialogs, the tray, the
// desktop's notifications. The program files keep their own names.
inline constexpr char kProductName[] = "Sondric";
