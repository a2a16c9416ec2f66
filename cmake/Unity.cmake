# Unity build: each target compiles its sources in batches of 16 per compiler run, so the headers and the template
# code they share are parsed and generated once per batch instead of once per source. scripts/test and scripts/run
# build so, the program started from the same batches as the one tested; a build without the option compiles one
# source per run.
if(NIVELLO_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
    # In a batch every source but the first is an included file to the compiler, which then takes a fixture in an
    # anonymous namespace used by a test class for a header's type with internal linkage. The sources are not
    # headers: nothing else includes them.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>")
endif()

# Sources whose file-local names clash with another source of their target compile alone (by file name, so that
# a move keeps the list right).
set(NIVELLO_UNITY_APART
    DeveloperServicesTest.cpp
    FileDescriptorTest.cpp
    FileManagerReveal.cpp
    FileTest.cpp
    JournalBufferVfsTest.cpp
    KeyboardLayout.cpp
    MessageEncryptor.cpp
    NVAppDelegateMenu.cpp
    NVAppDelegateQuitTest.cpp
    NVAppDelegateServicesTest.cpp
    NVAppDelegateSignupTest.cpp
    NVAppDelegateTest.cpp
    NVAppMenuTest.cpp
    NVFeedbackWindowController.cpp
    NVHideOperation.cpp
    NVMenuAppController.cpp
    NVMenuAppControllerTest.cpp
    NVMenuAppWindow.cpp
    NVMigrationAssistant.cpp
    NVMigrationAssistantTest.cpp
    NVMigrationRunTest.cpp
    NVPasswordChangeController.cpp
    NVPasswordChangeControllerTest.cpp
    NVPasswordLockManager.cpp
    NVPreferences.cpp
    NVPreferencesTest.cpp
    NVPreferencesWindowController.cpp
    NVPreferencesWindowControllerTest.cpp
    NVResourceEncryptor.cpp
    NVShellPanelsTest.cpp
    NVShellServices.cpp
    NVStreamCryptor.cpp
    NVUnhideStoredItemTest.cpp
    NVValueCryptorTest.cpp
    NVVaultDoctorTest.cpp
    NVVaultManager.cpp
    ObjectStoreContextTest.cpp
    OldVaultTest.cpp
    PlainSetupWindow.cpp
    PortalGlobalHotKeys.cpp
    QBAboutPanelTest.cpp
    QBEmailSubscriberTest.cpp
    QBTutorialWindowController.cpp
    QBTutorialWindowControllerTest.cpp
    SRRecorderCellTest.cpp
    SRValidatorTest.cpp
    SessionEvents.cpp
    TrashTest.cpp
    VDKQueueMountTest.cpp
    VaultCopyDamageTest.cpp
    VolumeService.cpp
    iRateTest.cpp)

# nivello_unity_apart(<target>): the target's sources named in NIVELLO_UNITY_APART leave its batches.
function(nivello_unity_apart target)
    if(NOT NIVELLO_UNITY)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME)
        if(name IN_LIST NIVELLO_UNITY_APART)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
