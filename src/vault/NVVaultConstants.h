#pragma once

// File names inside a vault bundle.
inline constexpr char kNVVaultExtension[] = "qvault";
inline constexpr char kNVVaultDataFolderName[] = "Vorudoru";
inline constexpr char kNVVaultIndexFileName[] = "tabula";
inline constexpr char kNVVaultKeyFileName[] = "one";
inline constexpr char kNVNotesDatabaseFileName[] = "rudure";
