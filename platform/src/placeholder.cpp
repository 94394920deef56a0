// Filled by the settings store, the profile file and the folder helpers.
namespace platform {}
