// Anchor for the shared test fixtures library.
namespace tindral_test_support_anchor { int placeholder = 0; }
