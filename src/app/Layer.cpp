// Placeholder translation unit: this layer gains its sources in later changes.
namespace velmo {}
