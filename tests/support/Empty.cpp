// Keeps the support library non-empty before any builder exists.
namespace kestrin_testsupport_anchor
{
int anchor = 0;
}
