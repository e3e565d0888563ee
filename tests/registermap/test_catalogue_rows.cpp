// The window's register map and lists against the module catalogue: each button's register is
// one the catalogue has, read or written as its row allows, and each list register's window list
// holds the catalogue's window entries in value order.

#include "Catalogue.h"
#include "MainLayout.h"
#include "RegisterMap.h"
#include "RtuFrame.h"

#include <gtest/gtest.h>

namespace {

using tkv::catalogue::Register;

TEST(RegisterMapRows, ReadAndWriteRegistersTheCatalogueAllows)
{
    for (const RegisterMap::Command &command : RegisterMap::commands()) {
        const Register *row = tkv::catalogue::tkv40().byAddress(command.reg);
        ASSERT_NE(row, nullptr) << command.button;
        if (command.action == RegisterMap::Action::Read) {
            EXPECT_EQ(command.function, tkv::rtu::function::ReadHoldingRegisters) << command.button;
            EXPECT_TRUE(row->readable) << command.button;
        } else {
            EXPECT_EQ(command.function, tkv::rtu::function::WriteSingleRegister) << command.button;
            EXPECT_TRUE(row->writable) << command.button;
        }
        // A fixed write sends a value the module accepts: 1 and 0 to the switches, the guard
        // word to the restart.
        if (command.action == RegisterMap::Action::WriteFixed
            || command.action == RegisterMap::Action::Restart) {
            EXPECT_TRUE(row->accepts(row->fromWord(command.fixedValue))) << command.button;
        }
    }
}

TEST(RegisterMapRows, ListFieldsHoldTheCataloguesWindowEntries)
{
    int lists = 0;
    for (const RegisterMap::Command &command : RegisterMap::commands()) {
        if (command.action != RegisterMap::Action::WriteListIndex)
            continue;
        ++lists;
        const Register &row = *tkv::catalogue::tkv40().byAddress(command.reg);
        const ControlSpec *spec = MainLayout::find(QString::fromLatin1(command.field));
        ASSERT_NE(spec, nullptr) << command.field;
        QStringList expected;
        for (const tkv::catalogue::ListEntry &entry : row.entries)
            expected.push_back(QString::fromUtf8(entry.windowText));
        EXPECT_EQ(spec->entries, expected) << command.field;
    }
    EXPECT_EQ(lists, 5) << "bt, LEDMS, protocol, usart_stop, usart_PS";
}

} // namespace
