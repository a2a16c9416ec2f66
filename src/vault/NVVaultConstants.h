#pragma once

// File names inside a vault bundle.
inline constexpr char kNVVaultExtension[] = "qvault";
inline constexpr char kNVVaultDataFolderName[] = "Vorudoru";
inline constexpr char kNVVaultIndexFileName[] = "tabula";
inline constexpr char kNVVaultKeyFileName[] = "one";
inline constexpr char kNVNotesDatabaseFileName[] = "rudure";
inline constexpr char kNVVaultTemporaryFolderName[] = ".qvault_temp";
// The object model of a vault index.
inline constexpr char kNVVaultModelName[] = "Vault";
