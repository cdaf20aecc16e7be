#pragma once
// Fixed identifiers of the main window's panels and grid: ImGui keys each panel's width and
// scroll position by its identifier, so these must never collide or change between frames.
namespace vantrel::desktop::view_ids {

inline constexpr char kHost[] = "vantrel_main";
inline constexpr char kTopBar[] = "top_bar";
inline constexpr char kStatusBar[] = "status_bar";
inline constexpr char kRepoPanel[] = "repo_panel";
inline constexpr char kFilePanel[] = "file_panel";
inline constexpr char kLoginGrid[] = "login_grid";
// Central areas: the login screen or repository view, and the file content beside the file panel.
inline constexpr char kMain[] = "main_area";
inline constexpr char kFileView[] = "file_view";
// The bar above the file view with the shown file's folders.
inline constexpr char kBreadcrumb[] = "breadcrumb";

// Field ids of the login screen (not shown).
inline constexpr char kGatewayField[] = "gateway_url";
inline constexpr char kDriveField[] = "drive_url";
inline constexpr char kFileFilter[] = "file_filter";

}  // namespace vantrel::desktop::view_ids
