/*
 * Maps firmware file names and hardware type bytes to the page's model vocabulary: filter
 * prefixes, radio button names and captions, model codes, pictures and the confirmation text.
 * Every name test is a case-sensitive substring search anywhere in the name, not a prefix test,
 * and the tests run in a fixed order, so the first designator found decides. Switches over Filter
 * return empty values for anything outside the enum.
 */
#include "reprogramming/models.hpp"

namespace corax::devhub::reprogramming {

namespace {
// A substring test: "ka21" matches nothing, while "XK1KA3" matches "K1".
bool has(std::string_view name, std::string_view designator) { return name.find(designator) != std::string_view::npos; }
}  // namespace

std::vector<std::string_view> filterPrefixes(Filter filter)
{
    switch (filter) {
    case Filter::Arm34: return {"KA3", "KA4"};
    case Filter::Arm2: return {"KA2"};
    case Filter::Corax2: return {"K2"};
    case Filter::Corax3: return {"K3"};
    case Filter::Corax1: return {"K1"};
    }
    return {};
}

std::string_view filterObjectName(Filter filter)
{
    switch (filter) {
    case Filter::Arm34: return "ARM3";
    case Filter::Arm2: return "FRMARM";
    case Filter::Corax2: return "FRM2";
    case Filter::Corax3: return "FRM3";
    case Filter::Corax1: return "FRM1";
    }
    return {};
}

std::string_view filterCaption(Filter filter)
{
    switch (filter) {
    case Filter::Arm34: return "3/4";
    case Filter::Arm2: return "2";
    case Filter::Corax2: return "2";
    case Filter::Corax3: return "3";
    case Filter::Corax1: return "1";
    }
    return {};
}

// An empty name gives nullopt, so the page keeps its code. Traced: "KA21_5.frm" has no K1, has
// KA2, is not KA20 but is KA21, giving 129; "K3_7.frm" passes the group test but none of the inner
// ones, giving 2.
std::optional<std::uint8_t> pageModelCode(std::string_view name)
{
    if (name.empty()) {
        return std::nullopt;
    }
    if (has(name, "K1")) {
        return model::kFirstGeneration;
    }
    if (has(name, "KA2") || has(name, "K3") || has(name, "KA3") || has(name, "KA4")) {
        // KA20 and KA21 are tested before KA3/KA4, so a name holding both takes the ARM 2 code.
        if (has(name, "KA20")) {
            return model::kArm2Rev0;
        }
        if (has(name, "KA21")) {
            return model::kArm2Rev1;
        }
        if (has(name, "KA3") || has(name, "KA4")) {
            return model::kArm34Page;
        }
        return model::kSecondGeneration;
    }
    if (has(name, "K2")) {
        return model::kSecondGeneration;
    }
    return std::nullopt;
}

// Unlike pageModelCode there is no empty-name check; an empty name matches nothing and still gives
// nullopt.
std::optional<std::uint8_t> runModelCode(std::string_view name)
{
    if (has(name, "K1")) {
        return model::kFirstGeneration;
    }
    if (has(name, "K2") || has(name, "KA2") || has(name, "K3") || has(name, "KA3") || has(name, "KA4")) {
        if (has(name, "KA20")) {
            return model::kArm2Rev0;
        }
        if (has(name, "KA21")) {
            return model::kArm2Rev1;
        }
        // Only the ARM 3/4 files get the ARM loader's code; a Corax 3 file
        // (K3) stays a second-generation one, as the model table gives it.
        if (has(name, "KA3") || has(name, "KA4")) {
            // KA3/KA4 give 131 here but 130 on the page, so a run of such a file reports a changed
            // code through the run's callback.
            return model::kArm34Run;
        }
        return model::kSecondGeneration;
    }
    return std::nullopt;
}

// An empty name gives no picture and a hidden box.
PictureChoice pictureForName(std::string_view name)
{
    if (name.empty()) {
        return {};
    }
    if (has(name, "K1")) {
        return {"Corax1.jpg", true};
    }
    if (has(name, "KA2") || has(name, "KA3") || has(name, "KA4")) {
        // ARM names keep the box visible with the picture it already has, which page entry chose
        // by hardware type.
        return {"", true};
    }
    // K3 is tested before K2, and K1 before both.
    if (has(name, "K3")) {
        return {"Corax3.jpg", true};
    }
    if (has(name, "K2")) {
        return {"Corax2.jpg", true};
    }
    return {};
}

std::string_view modelNameOfHardware(std::uint8_t hardwareType)
{
    switch (hardwareType) {
    case hw::kArm2Rev0:
    case hw::kArm2Rev1: return "Corax ARM 2";
    case hw::kArm3: return "Corax ARM 3";
    case hw::kArm4: return "Corax ARM 4";
    default: return {};
    }
}

std::string confirmationText(std::string_view name)
{
    std::string text;
    // KA2 is tested before K2. A KA3 or KA4 name contains none of the four designators, so it gets
    // only the bare name and the closing quote.
    if (has(name, "KA2")) {
        text = "Vantor will reprogram Corax ARM with ";
    } else if (has(name, "K2")) {
        text = "Vantor will reprogram Corax 2 with ";
    } else if (has(name, "K3")) {
        text = "Vantor will reprogram Corax 3 with ";
    } else if (has(name, "K1")) {
        text = "Vantor will reprogram Corax 1 with ";
    }
    text += name;
    text += '"';
    return text;
}

}  // namespace corax::devhub::reprogramming
